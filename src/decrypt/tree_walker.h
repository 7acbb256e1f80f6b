#pragma once

#include <string>

#include "decrypt/file_decryptor.h"

namespace fwdecrypt {

// Decrypts every regular file below dir, depth-first, except the setup root's plaintext
// top-level entries. Symbolic links and special files are reported on standard output and
// skipped. Returns 0 once dir has been read to its end, -1 if it cannot be opened.
int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir);

}  // namespace fwdecrypt
