// SPDX-License-Identifier: Apache-2.0
#include "host/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace fwdecrypt {
namespace {

TEST(JsonWriterTest, EscapesWhatJsonOrALineReaderWouldMisreadAndKeepsTheRest) {
  struct {
    // A std::string, not a pointer, so that a case can hold a NUL byte inside its text.
    std::string text;
    const char* json;
  } cases[] = {
      {"setup/app/bin/daemon", R"("setup/app/bin/daemon")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("nul\0", 4) + "\x01\x1f\x7f", R"("nul\u0000\u0001\u001f\u007f")"},
      // The C1 controls, U+2028 and U+2029, which readers take for line ends.
      {"\xc2\x80\xc2\x85\xc2\x9f", R"("\u0080\u0085\u009f")"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9para", R"("line\u2028sep\u2029para")"},
      // Their neighbours, and characters of every length, stay as they are.
      {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
       "\"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      // Bytes that are no UTF-8 character: stray continuations, a cut-off lead, an overlong
      // form, a surrogate, a code point past U+10FFFF.
      {"a\x85z", R"("a\\x85z")"},
      {"end\xe2\x80", R"("end\\xe2\\x80")"},
      {"\xc0\xaf", R"("\\xc0\\xaf")"},
      {"\xe0\x80\xaf", R"("\\xe0\\x80\\xaf")"},
      {"\xed\xa0\x80", R"("\\xed\\xa0\\x80")"},
      {"\xf4\x90\x80\x80", R"("\\xf4\\x90\\x80\\x80")"},
      {"\xff", R"("\\xff")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    // The whole output is compared, quotes included. The expected values are mostly raw strings,
    // so \\x85 there means two backslashes in the JSON itself.
    EXPECT_EQ(out, c.json) << c.text;
  }
}

TEST(JsonWriterTest, TellsUtf8FromOtherBytes) {
  // The cases sit at the edges of the ranges: f4 8f bf bf is U+10FFFF, the last code point, while
  // e0 9f bf and f0 8f bf bf are the highest overlong forms of their lengths. In e4 28 ad the
  // length is right but the second byte continues nothing.
  struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},
      {"\xed\x9f\xbf", true},  // U+D7FF, just below the surrogates
      {"\xc3", false},
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},
      {"\xed\xbf\xbf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xf5\x80\x80\x80", false},
      {"\xe4\xb8", false},
      {"\xe4\x28\xad", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.text), c.utf8) << c.text;
}

TEST(JsonWriterTest, PutsCommasAndNestingWhereTheyBelongAcrossTakes) {
  json_writer json;
  std::string document;
  json.begin_object();
  // The LL matters: a plain int converts equally well to long long and to bool, so the call would
  // be ambiguous.
  json.field("version", 1LL);
  json.key("files");
  json.begin_array();
  // Taken with the object and the array both still open.
  document += json.take();
  for (int i = 0; i < 2; ++i) {
    json.begin_object();
    // The second path is not UTF-8 because of 0xff, so it gets the path_bytes member too, where
    // the newline appears as 10.
    json.path("path", i == 0 ? "ok" : "bad\xff\n");
    json.field("passed", i == 0);
    json.end_object();
    // The second piece starts with the comma between the elements, which the writer can place only
    // because it remembers the array's first element after its text was taken.
    document += json.take();
  }
  json.end_array();
  json.key("empty");
  json.begin_array();
  json.end_array();
  // Goes to the const char* overload, hence "x" and not true in the result.
  json.field("note", "x");
  // The files and empty arrays are closed again, leaving the outer object.
  EXPECT_EQ(json.depth(), 1U);
  json.end_object();
  document += json.take();
  EXPECT_EQ(json.depth(), 0U);
  EXPECT_EQ(document, R"({"version":1,"files":[{"path":"ok","passed":true},)"
                      R"({"path":"bad\\xff\\n","path_bytes":[98,97,100,255,10],"passed":false}],)"
                      R"("empty":[],"note":"x"})");
}

}  // namespace
}  // namespace fwdecrypt
