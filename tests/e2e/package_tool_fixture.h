// SPDX-License-Identifier: Apache-2.0
// The fixture of the end-to-end tests of fwdecrypt-package: a key store made by the keytool,
// the tool run under it, and the packages and conditions its commands are tried on.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace fwdecrypt::e2e {

inline std::string sh_word(const std::string& word) { return "'" + word + "'"; }

struct tool_result {
  int status;
  std::string out;
  std::string err;
};

class PackageToolTest : public ::testing::Test {
 protected:
  PackageToolTest();

  tool_result package_tool(const std::string& arguments);
  // The same, with standard input read from the file input.
  tool_result package_tool_reading(const std::string& arguments, const std::string& input);

  tool_result with_key(const std::string& command, const std::string& operands);

  // A plaintext package: scripts, payload two levels deep with a deeper sign.sf, the four
  // plaintext entries (install a directory), a link, a hard-linked pair and a flash image.
  std::string make_source(const std::string& name);

  // Whether a read can be held while a test acts: fanotify permission events need root, and
  // qemu-user (the cross builds' test runner) has none.
  static bool reads_can_be_held();

  // Runs the tool in the background; its first read of one of watched waits (a fanotify
  // permission event) while meanwhile runs, given its process id. Returns its wait status,
  // with its outputs, and how many reads of watched came after that first one. With
  // OPENS_OF_DIRECTORIES, what waits is the first opening of one of the watched directories.
  // On a terminal (through script(1)), out holds both streams as the terminal shows them.
  enum class streams { files, terminal };
  struct background_result {
    int wait_status;
    std::string out;
    std::string err;
    int later_reads = 0;
  };
  background_result with_key_meanwhile(const std::string& command, const std::string& operands,
                                       const std::vector<std::string>& watched,
                                       const std::function<void(pid_t)>& meanwhile,
                                       std::uint64_t events = READS_OF_FILES,
                                       streams to = streams::files);
  static const std::uint64_t READS_OF_FILES;
  static const std::uint64_t OPENS_OF_DIRECTORIES;

  // A package of a flash image of several chunks and the two scripts the device runs.
  std::string make_flash_only_source(const std::string& name);

  // setup/check and setup/patch below dir, runnable by their owner (0755), as every package
  // needs them: plaintext for a source, ciphertext under the test key for a package.
  enum class scripts_as { plaintext, ciphertext };
  static void put_handoff_scripts(const std::string& dir, scripts_as form);

  // What a run left beside its output (named out...) under a temporary name, of this form or
  // of the earlier OUT.XXXXXX.
  std::vector<std::string> temporaries_left();

  // Names, types, modes, sizes, link counts, times and contents of everything below dir.
  static std::string snapshot(const std::string& dir);

  // encrypt of src into out, run in a mount namespace of its own after mount (a command);
  // returns its output, both streams, and a last line "status N".
  std::string encrypt_after_mount(const std::string& mount, const std::string& src,
                                  const std::string& out);

  test::temp_dir dir_;
  std::string key_store_ = dir_ / "keystore";
};

// Why nothing can be mounted on a loop device here, or nothing.
std::optional<std::string> loop_devices_unavailable();

// Skips the test where no loop device can be mounted; fails it under CI when the suite's
// set-up did not install the file system's tools.
#define REQUIRE_LOOP_FILE_SYSTEM(kind)                                                    \
  do {                                                                                    \
    if (auto why = loop_devices_unavailable()) GTEST_SKIP() << *why;                      \
    if (test::run_shell(std::string("command -v mkfs.") + (kind) + " >/dev/null") != 0) { \
      if (running_under_ci()) FAIL() << "no mkfs." << (kind);                             \
      GTEST_SKIP() << "no mkfs." << (kind);                                               \
    }                                                                                     \
  } while (0)

}  // namespace fwdecrypt::e2e
