// SPDX-License-Identifier: Apache-2.0
#include "system/failure.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <string>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

TEST(FailureTest, WritesEachFormAsOneLine) {
  struct {
    failure what;
    const char* line;
  } cases[] = {
      {call_failure(ENOENT, "Open file fail", "setup/a"),
       "Open file fail setup/a (2:No such file or directory)\n"},
      {call_failure(EIO, "Munmap fail", ""), "Munmap fail (5:Input/output error)\n"},
      {failure_of("Unable to stat file:", "setup/b"), "Unable to stat file: setup/b\n"},
      {failure_of("Read file fail", "setup/c", "shorter than its size"),
       "Read file fail setup/c (shorter than its size)\n"},
      {failure_of("Key store k ended before 64 bytes"), "Key store k ended before 64 bytes\n"},
  };
  errno = EACCES;  // the form without an errno takes the call's, as it is
  EXPECT_EQ(call_failure("Open file fail").error, EACCES);
  for (const auto& c : cases) {
    test::captured_stream stream;
    write_failure(stream.get(), c.what);
    EXPECT_EQ(stream.text(), c.line);
    EXPECT_EQ(failure_text(c.what) + "\n", c.line);
  }
}

// Five bytes are no whole block: the library queues "wrong final block length", in 1.1.1 as
// in 3.x, where ERR_raise does not exist in the first.
void queue_a_crypto_error() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char key[32] = {};
  unsigned char iv[16] = {};
  unsigned char in[5] = {};
  unsigned char out[64];
  int n = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv), 1);
  // The update succeeds because it only buffers an incomplete 16-byte block; the error comes when
  // the final call finds 5 bytes left over.
  EXPECT_EQ(EVP_DecryptUpdate(ctx, out, &n, in, sizeof in), 1);
  EXPECT_NE(EVP_DecryptFinal_ex(ctx, out, &n), 1);
  EVP_CIPHER_CTX_free(ctx);
}

TEST(FailureTest, TakesTheCryptoQueueWhenMade) {
  ERR_clear_error();
  queue_a_crypto_error();
  failure what = crypto_failure();
  EXPECT_EQ(failure_text(what), "");
  EXPECT_EQ(what.detail, "wrong final block length");
  EXPECT_EQ(ERR_peek_error(), 0UL);  // no caller has to clear it
  test::captured_stream stream;
  write_failure(stream.get(), what);
  EXPECT_NE(stream.text().find("wrong final block length"), std::string::npos) << stream.text();
  EXPECT_EQ(stream.text(), what.report);
  failure nothing_queued = crypto_failure();
  EXPECT_EQ(nothing_queued.detail, "");
  EXPECT_EQ(nothing_queued.report, "");
}

}  // namespace
}  // namespace fwdecrypt
