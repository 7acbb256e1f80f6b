// SPDX-License-Identifier: Apache-2.0
#include "system/shown_path.h"

#include <cstdio>

namespace fwdecrypt {
namespace {

path_form chosen_form = path_form::as_is;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Readers that take text as UTF-8 also end lines at the C1 controls (U+0085 among them) and at
// U+2028 and U+2029. Returns the length of such a sequence at the start of text, else 0. Bytes
// 0x80-0x9F on their own are the tails of ordinary characters and are no line end.
std::size_t unicode_line_break_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 2 && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return 2;
  if (text.size() >= 3 && byte(0) == 0xe2 && byte(1) == 0x80 &&
      (byte(2) == 0xa8 || byte(2) == 0xa9))
    return 3;
  return 0;
}

void append_hex_escape(std::string& shown, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  shown += escape;
}

}  // namespace

void show_paths(path_form form) { chosen_form = form; }

std::string shown_path(std::string_view path) {
  return chosen_form == path_form::escaped ? escape_control_characters(path) : std::string(path);
}

std::string escape_control_characters(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    unsigned char byte = static_cast<unsigned char>(c);
    if (std::size_t length = unicode_line_break_length(text.substr(i))) {
      for (char part : text.substr(i, length))
        append_hex_escape(shown, static_cast<unsigned char>(part));
      i += length;
      continue;
    }
    if (!is_control(byte)) {
      shown.push_back(c);
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      append_hex_escape(shown, byte);
    }
    ++i;
  }
  return shown;
}

}  // namespace fwdecrypt
