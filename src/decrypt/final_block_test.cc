// SPDX-License-Identifier: Apache-2.0
#include "decrypt/final_block.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace fwdecrypt {
namespace {

TEST(FinalBlockTest, FailedVerdictLinesTellAReadOrAnEmptyFileOnStandardOutputThenTheCryptoReport) {
  errno = EIO;
  failure unread = call_failure("Read file fail", "s/f");
  // An empty file is judged as the device's mapping of it fails, with no call made here.
  key_material key;
  off_t length = -1;
  int final_plaintext = -1;
  std::optional<failure> judged =
      judge_ciphertext(-1, package_layout{}, "s/f", 0, key, length, final_plaintext);
  ASSERT_TRUE(judged);
  failure empty = *judged;
  EXPECT_TRUE(is_verdict(empty));
  EXPECT_FALSE(is_verdict(unread));
  struct {
    failure why;
    std::vector<std::FILE*> streams;
    const char* first_text;  // of a line that is not the crypto library's report
  } cases[] = {
      {unread, {stdout, stderr}, "Read file fail s/f (5:Input/output error)"},
      {crypto_failure(), {stderr}, nullptr},
      {empty, {stdout}, "Mmap file fail s/f (22:Invalid argument)"},
  };
  for (const auto& c : cases) {
    std::vector<device_line> lines = failed_verdict_lines(c.why);
    ASSERT_EQ(lines.size(), c.streams.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].stream, c.streams[i]);
    if (c.first_text != nullptr) {
      EXPECT_EQ(told_text(lines.front()), c.first_text);
    }
  }
}

}  // namespace
}  // namespace fwdecrypt
