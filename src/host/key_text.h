// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system/failure.h"

namespace fwdecrypt {

// Where create finds the key and the IV in the text it read: two words separated by white
// space, or the lines "openssl enc -P" prints ("salt=HEX", "key=HEX", "iv =HEX"; the salt is
// left out). A UTF-8 byte order mark at the start of text is skipped. Sets key and iv to
// views into text, or returns the problem, with no digit of the text in it.
[[nodiscard]] std::optional<failure> find_key_and_iv(std::string_view text, std::string_view& key,
                                                     std::string_view& iv);

// What stops word from being read as hex digits before its length is counted: a UTF-8 byte
// order mark (one that is not at the start of the text), a "0x" prefix or another character that is
// no hex digit, named with its place; none when every character is a hex digit.
[[nodiscard]] std::optional<failure> stray_characters(std::string_view word);

}  // namespace fwdecrypt
