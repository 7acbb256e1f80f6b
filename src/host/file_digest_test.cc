// SPDX-License-Identifier: Apache-2.0
#include "host/file_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

sha256_digest sha256(const std::string& bytes) {
  sha256_digest digest{};
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr),
            1);
  return digest;
}

class FileDigestTest : public ::testing::Test {
 protected:
  FileDigestTest() { test::set_key_material(key_); }

  unique_fd file_of(const std::string& name, const std::string& contents) {
    test::write_file(dir_ / name, contents);
    return unique_fd(::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC));
  }

  test::temp_dir dir_;
  key_material key_;
  stream_buffers buffers_;
};

// Over several chunks, each form gives the digests of the bytes as stored and of their
// plaintext; a trailer is stored, never plaintext.
TEST_F(FileDigestTest, GivesTheStoredAndThePlaintextDigests) {
  const std::string plain = test::pseudo_random_bytes((5 << 20) / 2 + 3, 7);
  const std::string cipher = test::openssl_encrypt(plain);
  const std::string trailer = "TRAILER!";
  struct {
    const char* name;
    std::string contents;
    off_t kept;  // bytes after the first length ones
    file_form form;
    std::string stored;
    std::string plaintext;
  } cases[] = {
      {"ciphertext", cipher, 0, file_form::ciphertext, cipher, plain},
      {"ciphertext and trailer", cipher + trailer, 8, file_form::ciphertext, cipher + trailer,
       plain},
      {"plaintext", plain, 0, file_form::plaintext, cipher, plain},
      {"plaintext and trailer", plain + trailer, 8, file_form::plaintext, cipher + trailer, plain},
      {"as it is", plain, 0, file_form::as_is, plain, plain},
      {"empty plaintext", "", 0, file_form::plaintext, test::openssl_encrypt(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unique_fd fd = file_of(c.name, c.contents);
    off_t size = static_cast<off_t>(c.contents.size());
    file_digests digests;
    EXPECT_EQ(digest_file(fd.get(), c.name, size, size - c.kept, c.form, key_, buffers_, digests),
              std::nullopt);
    EXPECT_EQ(digests.stored, sha256(c.stored));
    EXPECT_EQ(digests.plain, sha256(c.plaintext));
  }
}

TEST_F(FileDigestTest, CiphertextThatDoesNotDecryptHasNoPlaintext) {
  // A whole block of padding, which the block before it changes.
  std::string cipher = test::openssl_encrypt("a file whose padding is damaged!");
  cipher[cipher.size() - 20] ^= 0x40;
  for (const std::string& contents : {cipher, cipher.substr(0, 40), std::string()}) {
    unique_fd fd = file_of("damaged", contents);
    off_t size = static_cast<off_t>(contents.size());
    file_digests digests;
    EXPECT_EQ(digest_file(fd.get(), "damaged", size, size, file_form::ciphertext, key_, buffers_,
                          digests),
              std::nullopt);
    EXPECT_EQ(digests.stored, sha256(contents));
    EXPECT_EQ(digests.plain, std::nullopt);
    EXPECT_FALSE(digests.undecryptable.empty());
  }
}

TEST_F(FileDigestTest, AFileShorterThanItsSizeCannotBeRead) {
  unique_fd fd = file_of("short", "12345");
  file_digests digests;
  std::optional<failure> why =
      digest_file(fd.get(), "short", 9, 9, file_form::as_is, key_, buffers_, digests);
  ASSERT_TRUE(why);
  EXPECT_EQ(failure_text(*why), "Read file fail short (shorter than its size)");
}

// The first byte where a package's plaintext and its source's differ, across chunks, for a
// file decrypted and for one taken as it is.
TEST_F(FileDigestTest, FindsTheFirstDifferingByteOfThePlaintext) {
  const std::string plain = test::pseudo_random_bytes((3 << 20) / 2 + 5, 8);
  const std::string cipher = test::openssl_encrypt(plain);
  std::string damaged = cipher;
  damaged[(1 << 20) + 40] ^= 1;  // garbles the plaintext's block from byte 1 MiB + 32
  std::string bad_padding = cipher;
  bad_padding[cipher.size() - 20] ^= 0x40;  // garbles the block before the last
  std::string changed = plain;
  changed[100] ^= 1;
  constexpr file_form as_is = file_form::as_is;
  constexpr file_form ciphertext = file_form::ciphertext;
  struct {
    const char* name;
    std::string ours;
    file_form form;
    std::string source;
    std::optional<off_t> first;
  } cases[] = {
      {"the same", cipher, ciphertext, plain, std::nullopt},
      {"a byte of ciphertext", damaged, ciphertext, plain, (1 << 20) + 32},
      {"a byte of the source", cipher, ciphertext, changed, 100},
      {"a longer source", cipher, ciphertext, plain + "more", static_cast<off_t>(plain.size())},
      {"a shorter source", cipher, ciphertext, plain.substr(0, 1000), 1000},
      {"damaged padding", bad_padding, ciphertext, plain, static_cast<off_t>(cipher.size() - 32)},
      // Every whole block decrypts as it should; the cut one cannot be decrypted.
      {"cut ciphertext", cipher.substr(0, cipher.size() - 3), ciphertext, plain,
       static_cast<off_t>(cipher.size() - 16)},
      // A plaintext entry's bytes are compared as they are, past the first chunk too.
      {"as they are, the same", plain, as_is, plain, std::nullopt},
      {"as they are, a byte changed", changed, as_is, plain, 100},
      {"as they are, cut", plain.substr(0, (1 << 20) + 7), as_is, plain, (1 << 20) + 7},
      {"as they are, longer", plain + "more", as_is, plain, static_cast<off_t>(plain.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unique_fd ours = file_of("ours", c.ours);
    unique_fd theirs = file_of("theirs", c.source);
    EXPECT_EQ(first_difference(ours.get(), static_cast<off_t>(c.ours.size()), c.form, theirs.get(),
                               static_cast<off_t>(c.source.size()), key_, buffers_),
              c.first);
  }
}

}  // namespace
}  // namespace fwdecrypt
