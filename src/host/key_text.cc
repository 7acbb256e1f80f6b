// SPDX-License-Identifier: Apache-2.0
#include "host/key_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decrypt/position_table.h"

namespace fwdecrypt {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The whitespace-separated words of text, as views into it: no copies.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  for (auto it = text.begin(); it != text.end();) {
    auto word_start = std::find_if_not(it, text.end(), is_space);
    it = std::find_if(word_start, text.end(), is_space);
    if (word_start != it) {
      words.emplace_back(&*word_start, static_cast<std::size_t>(it - word_start));
    }
  }
  return words;
}

bool lower_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// The "NAME=VALUE" lines of "openssl enc -P", each name once. Returns the problem, or "".
std::string from_assignments(std::string_view text, std::string_view& key, std::string_view& iv) {
  bool have_key = false;
  bool have_iv = false;
  std::size_t number = 0;
  for (std::size_t start = 0; start <= text.size(); ++number) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    std::size_t equals = line.find('=');
    std::string_view name = equals == std::string_view::npos ? "" : trimmed(line.substr(0, equals));
    std::string_view value =
        equals == std::string_view::npos ? "" : trimmed(line.substr(equals + 1));
    bool is_key = lower_equal(name, "key");
    bool is_iv = lower_equal(name, "iv");
    if (!is_key && !is_iv && !lower_equal(name, "salt")) {
      return "line " + std::to_string(number + 1) +
             " is not salt=, key= or iv = followed by hex digits, as openssl enc -P prints them";
    }
    if ((is_key && have_key) || (is_iv && have_iv)) {
      return std::string(is_key ? "key=" : "iv =") + " is given twice";
    }
    if (is_key) key = value, have_key = true;
    if (is_iv) iv = value, have_iv = true;
  }
  if (!have_key || !have_iv) return std::string("no ") + (have_key ? "iv =" : "key=") + " line";
  return "";
}

// The problem of text, "" when key and iv are found.
std::string key_and_iv_problem(std::string_view text, std::string_view& key, std::string_view& iv) {
  // An editor that saves UTF-8 with a byte order mark puts it before the first line, whatever
  // that line is: it says how the text is encoded, and is no part of the key or a name.
  if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
    text.remove_prefix(BYTE_ORDER_MARK.size());
  }
  if (text.find('=') != std::string_view::npos) return from_assignments(text, key, iv);
  std::vector<std::string_view> words = words_of(text);
  if (words.size() != 2) {
    return "expected a key and an IV on standard input, found " + std::to_string(words.size()) +
           " words";
  }
  key = words[0];
  iv = words[1];
  return "";
}

std::string stray_characters_problem(std::string_view word) {
  if (word.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
    return "begins with a UTF-8 byte order mark (EF BB BF): save the text without one";
  }
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    return "begins with \"0x\": give the hex digits alone";
  }
  for (std::size_t position = 0; position < word.size(); ++position) {
    unsigned char c = static_cast<unsigned char>(word[position]);
    if (hex_digit_value(word[position]) >= 0) continue;
    char shown[48];
    if (c > 0x20 && c < 0x7f) {
      std::snprintf(shown, sizeof shown, " ('%c')", c);
    } else {
      std::snprintf(shown, sizeof shown, " (byte 0x%02X)", c);
    }
    return "has a character that is not a hex digit at " + std::to_string(position) + shown;
  }
  return "";
}

// A problem in words, "" for none, as the failure it is.
std::optional<failure> as_failure(std::string problem) {
  if (problem.empty()) return std::nullopt;
  return failure_of(std::move(problem));
}

}  // namespace

std::optional<failure> find_key_and_iv(std::string_view text, std::string_view& key,
                                       std::string_view& iv) {
  return as_failure(key_and_iv_problem(text, key, iv));
}

std::optional<failure> stray_characters(std::string_view word) {
  return as_failure(stray_characters_problem(word));
}

}  // namespace fwdecrypt
