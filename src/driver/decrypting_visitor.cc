// SPDX-License-Identifier: Apache-2.0
#include "driver/decrypting_visitor.h"

#include "decrypt/device_lines.h"

namespace fwdecrypt {

void decrypting_visitor::file(int dir_fd, const char* name, const std::string& path,
                              const struct stat&) {
  told(decryptor_.decrypt_file_at(dir_fd, name, path), path);
}

void decrypting_visitor::flash_image(const std::string& path) {
  told(decryptor_.decrypt_file_in_place(path), path);
}

void decrypting_visitor::told(const file_outcome& outcome, const std::string& path) {
  if (outcome.memory_short) return tell_memory_short(path);
  tell(outcome.lines);
}

void decrypting_visitor::memory_short(const std::string& dir, const char* name) {
  tell_memory_short(dir, name);
}

void decrypting_visitor::symbolic_link(int, const char*, const std::string& path) {
  tell(skipped_link(path));
}

void decrypting_visitor::special_file(int, const char*, const std::string& path) {
  tell(skipped_special_file(path));
}

void decrypting_visitor::unopenable_directory(const std::string& path) {
  tell(unopenable_directory_line(path));
}

void decrypting_visitor::unreadable_directory(const std::string& path, int error) {
  tell(unreadable_directory_line(path, error));
}

void decrypting_visitor::unexaminable_entry(const std::string& path) {
  tell(unexaminable_entry_line(path));
}

int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir) {
  decrypting_visitor visitor(decryptor);
  return walk_setup_tree(decryptor.layout(), dir, visitor);
}

}  // namespace fwdecrypt
