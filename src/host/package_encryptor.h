#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "decrypt/key_material.h"
#include "host/package_directory.h"

namespace fwdecrypt {

struct encryption_summary {
  std::size_t files = 0;  // files the device will decrypt
  off_t bytes = 0;        // their plaintext bytes
};

// Makes the package of src under a temporary name beside out: every file the device
// decrypts becomes AES-256-CBC ciphertext with standard padding, the plaintext entries and
// symbolic links are copied as they are, modes, timestamps and hard links are kept, and the
// flash image's trailer (when the layout has one) follows its ciphertext unencrypted.
// Returns the temporary's path, its whole tree written to disk, or "" after messages on
// standard error with nothing left behind. src is only read; it should have passed source_problems().
std::string build_package(const package_directory& src, const std::string& out,
                          const key_material& key, encryption_summary& summary);

// Renames a built package to out, which must not exist (not even by now), and writes the new
// name to disk. Returns 0, or -1 after a message, the package then discarded.
int publish_package(const std::string& temporary, const std::string& out);

// Removes a built package that is not to be published, read-only directories included.
void discard_package(const std::string& temporary);

}  // namespace fwdecrypt
