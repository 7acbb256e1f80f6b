// SPDX-License-Identifier: Apache-2.0
#include "decrypt/package_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_decryptor_fixture.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using test::FileDecryptorTest;
using test::read_file;
using test::write_file;

TEST_F(FileDecryptorTest, FlashImageTrailerDependsOnTheVerifier) {
  std::string plaintext = test::pseudo_random_bytes(100000, 3);
  std::string ciphertext = test::openssl_encrypt(plaintext);
  std::string flash = layout().flash_image;

  write_file(flash, ciphertext + "TRAILER!");
  EXPECT_EQ(decrypt(flash).status, 0);
  EXPECT_EQ(read_file(flash), plaintext);

  write_file(layout().verifier, "#!/bin/sh\n");
  write_file(flash, ciphertext);
  EXPECT_EQ(decrypt(flash).status, 0);
  EXPECT_EQ(read_file(flash), plaintext);
  write_file(flash, ciphertext + "TRAILER!");
  EXPECT_EQ(decrypt(flash).status, -1);
  EXPECT_EQ(read_file(flash), ciphertext + "TRAILER!");
}

TEST_F(FileDecryptorTest, OnlyTheFlashImageItselfHasATrailer) {
  std::string ciphertext = test::openssl_encrypt("payload");
  std::string other = dir_ / "setup/flash.bin";
  write_file(other, ciphertext + "TRAILER!");
  captured o = decrypt(other);
  EXPECT_EQ(o.status, -1);
  EXPECT_NE(o.err.find("wrong final block length"), std::string::npos) << o.err;
  EXPECT_EQ(read_file(other), ciphertext + "TRAILER!");
}

}  // namespace
}  // namespace fwdecrypt
