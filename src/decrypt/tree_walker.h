#pragma once

#include <functional>
#include <string>

#include "decrypt/file_decryptor.h"
#include "decrypt/package_layout.h"

namespace fwdecrypt {

// What the walk does with each regular file: the entry name in the directory open as
// dir_fd, and the joined path for messages.
using file_action = std::function<void(int dir_fd, const char* name, const std::string& path)>;

// Walks the tree below dir depth-first, in the order the listings give, and hands every
// regular file to action, except the setup root's plaintext top-level entries. The walk
// goes by descriptors and never follows a symbolic link, not even for dir itself: links and
// special files are reported on standard output and skipped. Returns 0 once dir has been
// read to its end, -1 if it cannot be opened ("Can't open DIR" on standard error).
int walk_setup_tree(const package_layout& layout, const std::string& dir,
                    const file_action& action);

// The walk that decrypts every file it is handed.
int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir);

}  // namespace fwdecrypt
