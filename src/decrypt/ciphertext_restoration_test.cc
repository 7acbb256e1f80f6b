// SPDX-License-Identifier: Apache-2.0
#include "decrypt/ciphertext_restoration.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "decrypt/crypto_setup.h"
#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// A file decrypted where it lies, padding kept and a trailer after it, goes back to every
// byte it had, over several of the restoration's steps and their chaining.
TEST(CiphertextRestorationTest, EncryptsThePlaintextAndPaddingBackLeavingTheTrailer) {
  ASSERT_EQ(crypto_begin(), 0);
  key_material key;
  test::set_key_material(key);
  test::temp_dir dir;
  std::string path = dir / "file";
  std::string ciphertext = test::openssl_encrypt(test::pseudo_random_bytes(100000, 5));
  test::write_file(dir / "cipher", ciphertext);
  std::string padded_plaintext =
      test::shell_output("openssl enc -d -aes-256-cbc -nopad -K " + std::string(test::KEY_HEX) +
                         " -iv " + test::IV_HEX + " -in '" + (dir / "cipher") + "'");
  ASSERT_EQ(padded_plaintext.size(), ciphertext.size());
  test::write_file(path, padded_plaintext + "TRAILER!");
  unique_fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ciphertext_restoration restoration;
  ASSERT_FALSE(restoration.prepare(key));
  EXPECT_FALSE(restoration.restore(fd.get(), static_cast<off_t>(padded_plaintext.size())));
  EXPECT_TRUE(test::read_file(path) == ciphertext + "TRAILER!");
}

}  // namespace
}  // namespace fwdecrypt
