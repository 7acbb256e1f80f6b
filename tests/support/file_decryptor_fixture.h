// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "decrypt/crypto_setup.h"
#include "decrypt/file_decryptor.h"
#include "decrypt/key_material.h"
#include "decrypt/package_layout.h"
#include "support/captured_run.h"
#include "support/test_support.h"

namespace fwdecrypt::test {

// The decryptor of a package in a temporary directory, under the test key: the decryptor's
// tests and those of the package layout it follows share it.
class FileDecryptorTest : public ::testing::Test {
 protected:
  FileDecryptorTest() {
    EXPECT_EQ(crypto_begin(), 0);
    test::set_key_material(key_);
    std::filesystem::create_directory(dir_ / "setup");
  }

  package_layout layout() const {
    return {dir_ / "setup", dir_ / "flash.bin", dir_ / "verify_pkg"};
  }

  using captured = captured_run<int>;

  captured decrypt(const std::string& path) {
    file_decryptor decryptor(key_, layout());
    return decrypt_with(decryptor, path);
  }

  static captured decrypt_with(file_decryptor& decryptor, const std::string& path) {
    return run_captured([&] {
      file_result decrypted = decryptor.decrypt_file_in_place(path);
      tell(decrypted.lines);  // as the device's walk tells them
      return decrypted.done ? 0 : -1;
    });
  }

  test::temp_dir dir_;
  key_material key_;
};

}  // namespace fwdecrypt::test
