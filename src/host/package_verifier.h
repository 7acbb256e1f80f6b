// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

#include "decrypt/device_lines.h"
#include "decrypt/key_material.h"
#include "host/package_directory.h"
#include "host/package_report.h"

namespace fwdecrypt {

struct verification {
  std::size_t files = 0;     // files the device would decrypt
  std::size_t failures = 0;  // of those, and of the package as a whole, what would fail
  bool host_failed = false;  // this machine could not judge it all (told on standard error)
};

// Makes the device's own pre-write checks on every file it would decrypt (the length rule
// and the last block's padding under key), reading only the last blocks, and checks that
// every file and the whole package fit the 32-bit device's mapping and ramdisk. Reports a
// verdict for every file (the plaintext entries' as left as they are), the device's lines
// for skipped entries as the device tells them, and what this machine could not judge.
// Never writes.
[[nodiscard]] verification verify_package(const package_directory& package, const key_material& key,
                                          package_report& report);

}  // namespace fwdecrypt
