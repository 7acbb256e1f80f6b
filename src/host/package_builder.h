// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "decrypt/device_lines.h"
#include "decrypt/key_material.h"
#include "host/package_directory.h"
#include "host/package_report.h"

namespace fwdecrypt {

// Which way a package is built: a release from its plaintext, or the plaintext the device
// would leave from a release.
enum class package_direction { encrypt, decrypt };

struct build_summary {
  std::size_t files = 0;            // files encrypted, or decrypted
  off_t bytes = 0;                  // their plaintext bytes
  std::size_t device_failures = 0;  // decrypt: paths the device would fail, kept as they were
};

// Builds the package out of src under a temporary name beside out; src is only read, by
// ordinary reads, and checked not to change while it is read. The walk is the device's.
// encrypt: every file the device decrypts becomes AES-256-CBC ciphertext with standard
// padding, the plaintext entries are copied as they are, the flash image's trailer (when the
// layout has one) follows its ciphertext unencrypted; special files are refused.
// decrypt: every file the device decrypts is decrypted as the device would, with the device's
// messages; one it would fail is copied as it is, with the device's messages and its
// "Decrypt fail" line; the flash image loses its trailer; special files are reported as the
// device reports them and left out.
// Both keep symbolic links, modes (set-ID bits only for the same owner and group), times and
// hard links. Each file written, the device's lines and every failure go to report as they
// come. Returns the temporary's path, its whole tree written to disk, or nothing after a
// failure reported, with nothing left behind.
[[nodiscard]] std::optional<std::string> build_package(
    const package_directory& src, const std::string& out, const key_material& key,
    package_direction direction, package_report& report, build_summary& summary);

// Renames a built package to out, which must not exist (not even by now), and writes the new
// name to disk. Returns 0, or -1 after a failure reported, the package then discarded.
[[nodiscard]] int publish_package(const std::string& temporary, const std::string& out,
                                  package_report& report);

// Removes a built package that is not to be published, read-only directories included; what
// cannot be removed is reported.
void discard_package(const std::string& temporary, package_report& report);

}  // namespace fwdecrypt
