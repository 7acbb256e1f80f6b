// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fwdecrypt::e2e {

// Why the sandbox cannot be set up here, or nothing when it can.
std::optional<std::string> sandbox_unavailable();

// Under CI the end-to-end tests must run; elsewhere they are skipped, saying why.
#define REQUIRE_SANDBOX()                                                                  \
  do {                                                                                     \
    if (auto why = ::fwdecrypt::e2e::sandbox_unavailable()) {                              \
      if (::fwdecrypt::e2e::running_under_ci()) FAIL() << "sandbox unavailable: " << *why; \
      GTEST_SKIP() << "sandbox unavailable (needs root for namespaces): " << *why;         \
    }                                                                                      \
  } while (0)

bool running_under_ci();

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
  std::string after;
  std::map<std::string, std::string> decoys;  // name -> "killed" or "running"

  std::string ramdisk_file(const std::string& relative) const;  // after the run
  bool ramdisk_has(const std::string& relative) const;
  std::string record(const std::string& name) const;  // what a script or stub wrote
  bool recorded(const std::string& name) const;

  std::string work;
};

// One device for one run of the real fwdecrypt binary. Provisioned with the test key; the
// package and the device are filled in by the test.
class sandbox {
 public:
  sandbox();

  // Package files, relative to /mnt/ramdisk.
  void encrypted(const std::string& relative, const std::string& plaintext, mode_t mode = 0644);
  void plain(const std::string& relative, const std::string& contents, mode_t mode = 0644);
  // A whole package directory (setup/, flash.bin) laid on the ramdisk as it is.
  void package_from(const std::string& dir);
  // Where a package file is laid before the run, for what the helpers above cannot make.
  std::string package_path(const std::string& relative) const;
  // A shell script encrypted like the rest of the package. It may write to "$RECORD/NAME".
  void encrypted_script(const std::string& relative, const std::string& body);
  // check and patch scripts that record that they ran, what standard input they had and
  // how large the ramdisk was, print a line each, and exit with the given statuses.
  void package_scripts(int check_status = 0, int patch_status = 0);

  // Device files laid over /etc and /usr/bin.
  void etc_file(const std::string& relative, const std::string& contents, mode_t mode = 0644);
  void usr_bin_file(const std::string& name, const std::string& contents, mode_t mode = 0755);
  void remove_from_usr_bin(const std::string& name) { removed_.push_back(name); }
  std::string key_store_upper() const;  // the key store's path in the /etc layer

  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // besides PATH and RECORD
  std::vector<std::string> decoys;         // processes running under these names
  std::string stdin_contents;              // empty: /dev/null
  std::string ramdisk_size = "64m";
  std::string tool_runner = TOOL_RUNNER;  // words put before the tool's command line
  std::vector<int> closed_fds;            // standard descriptors the tool starts without
  std::vector<int> readerless;            // 1, 2: a pipe whose reader has gone
  bool ramdisk_fixed = false;             // a directory on a tmpfs of ramdisk_size: no remount
  std::string inside;                     // shell commands run in the sandbox before the tool
  std::string after;                      // and after it; their output is run_result::after

  run_result run();

 private:
  void write_scenario() const;
  static void put(const std::string& path, const std::string& contents, mode_t mode);

  test::temp_dir dir_;
  std::string work_;
  std::vector<std::string> removed_;
};

}  // namespace fwdecrypt::e2e
