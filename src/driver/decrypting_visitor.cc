// SPDX-License-Identifier: Apache-2.0
#include "driver/decrypting_visitor.h"

#include "decrypt/device_lines.h"

namespace fwdecrypt {
namespace {

// "Out of memory PATH" then "Decrypt fail PATH", on standard output, for an entry that memory
// ran short for before it was changed; PATH is dir, '/' and name, or dir alone without a name.
// Written without allocating.
void tell_memory_short(const std::string& dir, const char* name = nullptr) {
  for (const char* action : {"Out of memory", "Decrypt fail"}) {
    write_line_without_memory(stdout, action, dir, name);
  }
}

}  // namespace

void decrypting_visitor::file(int dir_fd, const char* name, const std::string& path,
                              const struct stat&) {
  tell_result(decryptor_.decrypt_file_at(dir_fd, name, path), path);
}

void decrypting_visitor::flash_image(const std::string& path) {
  tell_result(decryptor_.decrypt_file_in_place(path), path);
}

void decrypting_visitor::tell_result(const file_result& result, const std::string& path) {
  if (result.memory_short) return tell_memory_short(path);
  tell(result.lines);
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
  // The result is about dir itself; a subdirectory or file that fails shows only in the told
  // lines.
  return walk_setup_tree(decryptor.layout(), dir, visitor);
}

}  // namespace fwdecrypt
