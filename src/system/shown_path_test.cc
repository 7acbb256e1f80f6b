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
