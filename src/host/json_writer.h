// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fwdecrypt {

// Whether text is well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
[[nodiscard]] bool is_utf8(std::string_view text);

// Appends text to out as a JSON string, quotes included. A character JSON does not allow as
// it is (", \, the controls below 0x20) is escaped, and so are DEL, the C1 controls and
// U+2028/U+2029, which some readers take for line ends. A byte that is not part of a UTF-8
// character is written as the four characters \xHH, as the text output writes a control
// character: what a reader gets is the text output's form, never a byte a parser refuses.
void append_json_string(std::string& out, std::string_view text);

// Writes one JSON document piece by piece into a string that its owner writes out and
// empties as it goes (take()), so that a document of any length needs memory only for the
// piece being made. Commas and nesting are kept here; the caller says what comes in order.
class json_writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the object being written.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(long long number);
  void boolean(bool value);

  // A path: as a string when it is UTF-8, exactly. Otherwise the string is the text output's
  // form (each byte that is not UTF-8 as \xHH), and a member NAME_bytes follows with every
  // byte of the path as a number, so that nothing is lost.
  void path(std::string_view name, std::string_view bytes);

  // Member shorthands. The const char* one must stay: without it a string literal would
  // take the bool one (a standard conversion beats string_view's), and be written as true.
  void field(std::string_view name, std::string_view text) { key(name), string(text); }
  void field(std::string_view name, const char* text) { key(name), string(text); }
  void field(std::string_view name, long long number) { key(name), integer(number); }
  void field(std::string_view name, bool value) { key(name), boolean(value); }

  // What was written since the last take(), handed over; how deep the document is open.
  [[nodiscard]] std::string take();
  [[nodiscard]] std::size_t depth() const { return open_.size(); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);

  std::string text_;
  std::vector<bool> open_;  // one for each container open: whether it has a member yet
  bool after_key_ = false;
};

}  // namespace fwdecrypt
