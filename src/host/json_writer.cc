// SPDX-License-Identifier: Apache-2.0
#include "host/json_writer.h"

#include <cstdio>

#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// The length of the UTF-8 character at the start of text, or 0 when it does not start one.
std::size_t utf8_length(std::string_view text) {
  // text must not be empty, since byte(0) is read at once; both callers loop only while something
  // is left. The cast keeps a byte such as 0xc3 from comparing as negative where char is signed.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // Leads 0x80 to 0xc1 get 0: continuation bytes, and two leads that could only begin overlong
  // forms.
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  // Checked before the loop, which would otherwise read past the end of a cut-off character.
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
  }
  // From here second lies in 0x80 to 0xbf, and each check cuts one end off that range: e0 9f bf
  // would give U+07FF, which two bytes can hold.
  unsigned char second = byte(1);
  if (lead == 0xe0 && second < 0xa0) return 0;  // overlong
  if (lead == 0xed && second > 0x9f) return 0;  // a surrogate
  if (lead == 0xf0 && second < 0x90) return 0;  // overlong
  if (lead == 0xf4 && second > 0x8f) return 0;  // past U+10FFFF
  return length;
}

void append_escape(std::string& out, const char* format, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

// The characters that a reader might take for the end of a line, or that control a terminal.
bool escaped_character(std::string_view character) {
  if (character.size() == 1) {
    auto c = static_cast<unsigned char>(character[0]);
    return c < 0x20 || c == 0x7f;
  }
  auto second = static_cast<unsigned char>(character[1]);
  // U+0080 to U+009F are c2 80 to c2 9f; c2 a0 is already a no-break space and stays.
  bool c1 = character[0] == '\xc2' && second < 0xa0;
  bool line_separators = character == "\u2028" || character == "\u2029";
  return c1 || line_separators;
}

// The code point of a character that escaped_character() names.
unsigned code_point(std::string_view character) {
  if (character.size() == 1) return static_cast<unsigned char>(character[0]);
  // A lead of c2 adds exactly 0x80, so the second byte equals the code point: c2 85 is U+0085.
  if (character.size() == 2) return static_cast<unsigned char>(character[1]);
  return character == "\u2028" ? 0x2028 : 0x2029;
}

void append_character(std::string& out, std::string_view character) {
  // The first byte is enough to go by: no byte of a longer character is ever an ASCII value.
  switch (character[0]) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  if (escaped_character(character)) return append_escape(out, "\\u%04x", code_point(character));
  out += character;
}

}  // namespace

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    std::size_t length = utf8_length(text);
    if (length == 0) {
      // Two backslashes go out, which a JSON parser turns into one. Only this byte is consumed, so
      // the next one is tried afresh as the start of a character.
      append_escape(out, "\\\\x%02x", static_cast<unsigned char>(text[0]));
      length = 1;
    } else {
      append_character(out, text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
}

void json_writer::before_value() {
  // A value right after its key takes no comma, because key() has already been through here and
  // placed the one the member needs.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!open_.empty()) {
    if (open_.back()) text_ += ',';
    open_.back() = true;
  }
}

void json_writer::open(char bracket) {
  // Must run before the push: the new container counts as a member of its parent, not of itself.
  before_value();
  text_ += bracket;
  open_.push_back(false);
}

void json_writer::close(char bracket) {
  text_ += bracket;
  // Needs a matching open, as pop_back on an empty vector is undefined. The parent was marked as
  // having a member when this container was opened.
  open_.pop_back();
}

void json_writer::begin_object() { open('{'); }
void json_writer::end_object() { close('}'); }
void json_writer::begin_array() { open('['); }
void json_writer::end_array() { close(']'); }

void json_writer::key(std::string_view name) {
  before_value();
  append_json_string(text_, name);
  text_ += ':';
  after_key_ = true;
}

void json_writer::string(std::string_view text) {
  before_value();
  append_json_string(text_, text);
}

void json_writer::integer(long long number) {
  before_value();
  text_ += std::to_string(number);
}

void json_writer::boolean(bool value) {
  before_value();
  text_ += value ? "true" : "false";
}

void json_writer::path(std::string_view name, std::string_view bytes) {
  if (is_utf8(bytes)) return field(name, bytes);
  field(name, escape_control_characters(bytes));
  key(std::string(name) + "_bytes");
  begin_array();
  // Without the cast, byte 0xff would be written as -1 where char is signed.
  for (char byte : bytes) integer(static_cast<unsigned char>(byte));
  end_array();
}

std::string json_writer::take() {
  std::string taken;
  // Only the text is handed over; open_ and after_key_ stay, so a document can go on after a take
  // in the middle of an array.
  taken.swap(text_);
  return taken;
}

}  // namespace fwdecrypt
