// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace fwdecrypt {

// How messages show a path. The device shows it as it is: its messages are fixed, and the
// package's own scripts write to the same streams anyway. The engineers' tools escape
// control characters, so that a file name cannot start a log line of its own.
enum class path_form { as_is, escaped };

// Chooses the form for the whole process, before its first message; as_is until then.
void show_paths(path_form form);

// path as messages show it.
std::string shown_path(std::string_view path);

// text with each control character written as \n, \t or \xHH: the bytes below 0x20 and 0x7f,
// and the UTF-8 encodings of the C1 controls (U+0080-U+009F) and of U+2028 and U+2029, each of
// their bytes. Made for reading: a backslash stays as it is, so the escaping cannot be undone.
std::string escape_control_characters(std::string_view text);

}  // namespace fwdecrypt
