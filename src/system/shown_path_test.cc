// SPDX-License-Identifier: Apache-2.0
#include "system/shown_path.h"

#include <gtest/gtest.h>

#include <string>

namespace fwdecrypt {
namespace {

TEST(ShownPathTest, EscapesEveryControlCharacterAndNothingElse) {
  struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"setup/app/bin/daemon", "setup/app/bin/daemon"},
      {"evil\nDecrypt fail innocent", "evil\\nDecrypt fail innocent"},
      {"a\tb", "a\\tb"},
      {"cr\r\x1b[2K", "cr\\x0d\\x1b[2K"},
      {std::string("nul\0", 4) + "\x1f\x7f", "nul\\x00\\x1f\\x7f"},
      {"space, ~, backslash \\n and UTF-8 \xc3\xa9", "space, ~, backslash \\n and UTF-8 \xc3\xa9"},
      // Line ends to readers that decode UTF-8: the C1 controls, U+2028 and U+2029.
      {"a\xc2\x85"
       "Decrypt fail x",
       "a\\xc2\\x85Decrypt fail x"},
      {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9para", "line\\xe2\\x80\\xa8sep\\xe2\\x80\\xa9para"},
      // Their neighbours are ordinary characters: U+00A0, U+00A9, U+2027, U+202A.
      {"\xc2\xa0\xc2\xa9\xe2\x80\xa7\xe2\x80\xaa", "\xc2\xa0\xc2\xa9\xe2\x80\xa7\xe2\x80\xaa"},
      // Bytes 0x80-0x9F alone are the tails of characters such as U+00C5 or U+4E2D, never
      // escaped; nor a lead byte cut off at the end.
      {"\xc3\x85 \xe4\xb8\xad \x85 \x9f", "\xc3\x85 \xe4\xb8\xad \x85 \x9f"},
      {"end\xc2", "end\xc2"},
      {"end\xe2\x80", "end\xe2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control_characters(c.text), c.shown) << c.text;
  }
}

// The device's messages stay as they are unless a tool asks for the other form.
TEST(ShownPathTest, PathsAreShownAsTheyAreUntilEscapingIsChosen) {
  EXPECT_EQ(shown_path("a\nb"), "a\nb");
  show_paths(path_form::escaped);
  EXPECT_EQ(shown_path("a\nb"), "a\\nb");
  show_paths(path_form::as_is);
  EXPECT_EQ(shown_path("a\nb"), "a\nb");
}

}  // namespace
}  // namespace fwdecrypt
