// SPDX-License-Identifier: Apache-2.0
#include "decrypt/device_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace fwdecrypt {
namespace {

TEST(DeviceLinesTest, EachLineHasItsWordsAndItsStream) {
  struct {
    device_line line;
    std::FILE* stream;
    const char* text;
  } cases[] = {
      {skipped_link("s/l"), stdout, "Skip symbolic link s/l"},
      {skipped_special_file("s/f"), stdout, "Skip special file s/f"},
      {unopenable_directory_line("s/d"), stderr, "Can't open s/d"},
      {unexaminable_entry_line("s/e"), stdout, "Unable to stat file: s/e"},
      {decrypt_fail_line("s/x"), stdout, "Decrypt fail s/x"},
      {already_decrypted_line("s/y"), stdout, "Already decrypted s/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line.stream, c.stream) << c.text;
    EXPECT_EQ(told_text(c.line), c.text);
  }
}

}  // namespace
}  // namespace fwdecrypt
