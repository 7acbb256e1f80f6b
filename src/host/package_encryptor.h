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

// Makes the package out of src: every file the device decrypts becomes AES-256-CBC
// ciphertext with standard padding, the plaintext entries and symbolic links are copied as
// they are, modes, timestamps and hard links are kept, and the flash image's trailer (when
// the layout has one) follows its ciphertext unencrypted. The package is built under a
// temporary name beside out and renamed to out only when complete; out must not exist.
// Returns 0, or -1 after messages on standard error, with nothing named out left behind.
// src is only read; it should have passed source_problems().
int encrypt_package(const package_directory& src, const std::string& out, const key_material& key,
                    encryption_summary& summary);

}  // namespace fwdecrypt
