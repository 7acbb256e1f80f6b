#include "system/shown_path.h"

#include <cstdio>

namespace fwdecrypt {
namespace {

path_form chosen_form = path_form::as_is;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

void show_paths(path_form form) { chosen_form = form; }

std::string shown_path(std::string_view path) {
  return chosen_form == path_form::escaped ? escape_control_characters(path) : std::string(path);
}

std::string escape_control_characters(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (!is_control(byte)) {
      shown.push_back(c);
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
  }
  return shown;
}

}  // namespace fwdecrypt
