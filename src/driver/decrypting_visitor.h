// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <string>

#include "decrypt/file_decryptor.h"
#include "decrypt/tree_walker.h"

namespace fwdecrypt {

// The device's walk: decrypts every file it is handed, the flash image too, and tells the
// device's lines for what it passes by.
class decrypting_visitor : public tree_visitor {
 public:
  explicit decrypting_visitor(file_decryptor& decryptor) : decryptor_(decryptor) {}
  void file(int dir_fd, const char* name, const std::string& path, const struct stat&) override;
  void symbolic_link(int dir_fd, const char* name, const std::string& path) override;
  void special_file(int dir_fd, const char* name, const std::string& path) override;
  void unopenable_directory(const std::string& path) override;
  void unreadable_directory(const std::string& path, int error) override;
  void unexaminable_entry(const std::string& path) override;
  void flash_image(const std::string& path) override;
  // The entry keeps its bytes; it is named, and the walk goes on with the next.
  void memory_short(const std::string& dir, const char* name) override;

 private:
  // Tells what the device says of the file at path.
  void tell_result(const file_result& result, const std::string& path);

  file_decryptor& decryptor_;
};

// The device's walk: decrypts every file it is handed.
[[nodiscard]] int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir);

}  // namespace fwdecrypt
