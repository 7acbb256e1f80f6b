// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>

#include "decrypt/device_lines.h"
#include "host/progress_sink.h"
#include "system/failure.h"

namespace fwdecrypt {

// What a file of a package is to the device.
enum class file_role {
  encrypted,  // the setup tree's files, which the device decrypts
  plaintext,  // inside a plaintext entry: the device leaves it as it is
  flash_image,
  entry,    // what the walk could not open or examine: no file to judge
  package,  // the package as a whole (what fits the device's ramdisk)
};

// What became of one file, or what would.
struct file_verdict {
  std::string path;  // as the walk names it
  file_role role = file_role::encrypted;
  off_t size = 0;      // as it lies in the input
  bool fails = false;  // verify: the device would fail it; decrypt: it did, and is kept as it was
  std::string reason;  // why it fails
  // encrypt, decrypt: its bytes were encrypted or decrypted, rather than copied as they are
  // (decrypt decrypts a further path to a file the device decrypts, inside a plaintext entry)
  bool rewritten = false;
};

// Where the package commands' steps (the build, the verification) hand what they meet as
// they go, in order: the command that runs a step owns the report, words and prints it, on
// standard output and standard error as text, or as one JSON document. Nothing below the
// command prints.
class package_report {
 public:
  virtual ~package_report() = default;

  // A failure of this machine's, concerning a path or the whole run: the run fails.
  virtual void failed(const failure& what) = 0;
  // The same, worded whole ("PATH changed while it was read"); path is what it concerns.
  virtual void failed(const std::string& path, const std::string& line) = 0;
  // A line the device tells, on its stream.
  virtual void device(const device_line& line) = 0;
  // A file judged, encrypted, decrypted or copied.
  virtual void verdict(const file_verdict& file) = 0;
  // decrypt's own line on a file the device fails, saying what the device leaves unsaid.
  virtual void remark(const std::string& path, const std::string& line) = 0;

  // Where the steps tell how far they have come; the command sets it where it shows that.
  progress_sink progress;

  // The device's lines, for the steps that hand them on (the walk's own lines).
  [[nodiscard]] line_sink device_lines() {
    return [this](const device_line& line) { device(line); };
  }
};

}  // namespace fwdecrypt
