// SPDX-License-Identifier: Apache-2.0
#include "decrypt/final_block.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace fwdecrypt {
namespace {

// Runs failed_verdict_lines() on a failed read and on a crypto failure, each with the library's
// report told and left out. The streams listed for a case fix both the number of lines and their
// order.
TEST(FinalBlockTest, FailedVerdictLinesTellAReadOnStandardOutputThenTheCryptoReport) {
  // The expected text below ends in this error's number and message, so errno is set before the
  // failure is made.
  errno = EIO;
  failure unread = call_failure("Read file fail", "s/f");
  struct {
    failure why;
    crypto_report report;
    std::vector<std::FILE*> streams;
  } cases[] = {
      {unread, crypto_report::told, {stdout, stderr}},
      {unread, crypto_report::left_out, {stdout}},
      {crypto_failure(), crypto_report::told, {stderr}},
      {crypto_failure(), crypto_report::left_out, {}},
  };
  for (const auto& c : cases) {
    std::vector<device_line> lines = failed_verdict_lines(c.why, c.report);
    // This has to stop the test on a mismatch, because the loop indexes the expected streams by
    // the number of lines.
    ASSERT_EQ(lines.size(), c.streams.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].stream, c.streams[i]);
    if (c.why.cause != failure::kind::crypto) {
      EXPECT_EQ(failure_text(lines.front().what), "Read file fail s/f (5:Input/output error)");
    }
    if (c.report == crypto_report::told) {
      EXPECT_EQ(lines.back().what.cause, failure::kind::crypto);
    }
  }
}

}  // namespace
}  // namespace fwdecrypt
