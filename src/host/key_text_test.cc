// SPDX-License-Identifier: Apache-2.0
#include "host/key_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// Two words, or the lines of "openssl enc -P" (upper-case hex, the IV's name padded, a salt
// line or none), in any order, after a byte order mark or none; anything else is named
// without quoting the key. A byte order mark further on is left to the word it begins.
TEST(KeyTextTest, FindsTheKeyAndIVInWordsOrOpensslLines) {
  struct {
    const char* text;
    const char* key;
    const char* iv;
    const char* problem;
  } cases[] = {
      {"  K1 \n\tI1\n", "K1", "I1", ""},
      {"salt=0A1B\nkey=K2\niv =I2\n", "K2", "I2", ""},
      {"iv =I3\r\nkey=K3\r\n", "K3", "I3", ""},
      {"KEY = K4\nIV= I4", "K4", "I4", ""},
      {"\xEF\xBB\xBFsalt=00\nkey=K10\niv =I10\n", "K10", "I10", ""},
      {"\xEF\xBB\xBFK11 I11", "K11", "I11", ""},
      {"K12 \xEF\xBB\xBFI12", "K12", "\xEF\xBB\xBFI12", ""},
      {"K1 I1 X1", "", "", "expected a key and an IV on standard input, found 3 words"},
      {"", "", "", "expected a key and an IV on standard input, found 0 words"},
      {"key=K5\n", "", "", "no iv = line"},
      {"iv =I6\n", "", "", "no key= line"},
      {"key=K7\nkey=K8\niv =I7\n", "", "", "key= is given twice"},
      {"salt=00\nkey=K9\nsecret\niv =I9\n", "", "",
       "line 3 is not salt=, key= or iv = followed by hex digits, as openssl enc -P prints them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view key;
    std::string_view iv;
    EXPECT_EQ(test::failure_text_of(find_key_and_iv(c.text, key, iv)), c.problem);
    if (*c.problem == '\0') {
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(iv, c.iv);
    }
  }
}

// What was pasted around the digits is named before the digits are counted.
TEST(KeyTextTest, NamesStrayCharacters) {
  struct {
    std::string word;
    const char* problem;
  } cases[] = {
      {"00ff", ""},
      {"ABCDEF0123456789abcdef", ""},
      {"\xEF\xBB\xBF"
       "00ff",
       "begins with a UTF-8 byte order mark (EF BB BF): save the text "
       "without one"},
      {"0x00ff", "begins with \"0x\": give the hex digits alone"},
      {"0X00ff", "begins with \"0x\": give the hex digits alone"},
      {"00ff,", "has a character that is not a hex digit at 4 (',')"},
      {"00\x01"
       "ff",
       "has a character that is not a hex digit at 2 (byte 0x01)"},
      {"g", "has a character that is not a hex digit at 0 ('g')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(test::failure_text_of(stray_characters(c.word)), c.problem);
  }
}

}  // namespace
}  // namespace fwdecrypt
