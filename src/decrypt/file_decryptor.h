#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include "decrypt/key_material.h"
#include "decrypt/mapped_region.h"
#include "decrypt/package_layout.h"
#include "decrypt/unique_fd.h"

namespace fwdecrypt {

inline constexpr off_t FLASH_TRAILER_SIZE = 8;

// A regular file opened read/write and mapped whole, shared and writable.
struct mapped_file {
  unique_fd fd;
  mapped_region map;
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// Decrypts files where they lie: each block's plaintext replaces its ciphertext in the
// mapping and the file is cut to the plaintext's length, with no second copy anywhere.
// One object serves a whole run: it remembers every file it has decrypted, so that a file
// reached twice (a hard link) is never decrypted again.
class file_decryptor {
 public:
  file_decryptor(const key_material& key, package_layout layout);

  // Returns 0 when the file is now plaintext (or was already done by this run), -1 on
  // failure, after a message. A file that fails keeps every byte.
  int decrypt_file_in_place(const std::string& path);

  const package_layout& layout() const { return layout_; }

 private:
  off_t ciphertext_length(const std::string& path, off_t file_size) const;
  int decrypt_mapped(const mapped_file& file, off_t length, off_t& produced) const;

  const key_material& key_;
  package_layout layout_;
  std::set<std::pair<dev_t, ino_t>> decrypted_;
};

}  // namespace fwdecrypt
