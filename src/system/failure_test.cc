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

failure call_failure_with(int error, const char* action, const char* path) {
  errno = error;
  return call_failure(action, path);
}

TEST(FailureTest, WritesEachFormAsOneLine) {
  struct {
    failure what;
    const char* line;
  } cases[] = {
      {call_failure_with(ENOENT, "Open file fail", "setup/a"),
       "Open file fail setup/a (2:No such file or directory)\n"},
      {call_failure_with(EIO, "Munmap fail", ""), "Munmap fail (5:Input/output error)\n"},
      {failure_of("Unable to stat file:", "setup/b"), "Unable to stat file: setup/b\n"},
      {failure_of("Read file fail", "setup/c", "shorter than its size"),
       "Read file fail setup/c (shorter than its size)\n"},
      {failure_of("Key store k ended before 64 bytes"), "Key store k ended before 64 bytes\n"},
  };
  for (const auto& c : cases) {
    test::captured_stream stream;
    write_failure(stream.get(), c.what);
    EXPECT_EQ(stream.text(), c.line);
    EXPECT_EQ(failure_text(c.what) + "\n", c.line);
  }
}

TEST(FailureTest, KeepsTheCryptoQueueUntilWritten) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  failure what = crypto_failure();
  EXPECT_EQ(failure_text(what), "");
  EXPECT_NE(ERR_peek_error(), 0UL);
  EXPECT_EQ(crypto_reason(), "bad decrypt");
  EXPECT_NE(ERR_peek_error(), 0UL);  // only peeked at
  test::captured_stream stream;
  write_failure(stream.get(), what);
  EXPECT_NE(stream.text().find("bad decrypt"), std::string::npos) << stream.text();
  EXPECT_EQ(ERR_peek_error(), 0UL);
  EXPECT_EQ(crypto_reason(), "");
}

}  // namespace
}  // namespace fwdecrypt
