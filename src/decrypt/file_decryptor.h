// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "decrypt/ciphertext_restoration.h"
#include "decrypt/device_lines.h"
#include "decrypt/key_material.h"
#include "decrypt/package_layout.h"
#include "system/file_id.h"
#include "system/mapped_region.h"
#include "system/unique_fd.h"

namespace fwdecrypt {

// A regular file opened read/write and mapped whole, shared and writable.
struct mapped_file {
  unique_fd fd;
  mapped_region map;
  off_t size = 0;
  file_id id;
};

// The calls that prepare and finish a decrypted file. They practically never fail on a
// ramdisk, so tests replace them to see what a failure does.
struct finishing_calls {
  int (*unmap)(void*, std::size_t) = ::munmap;
  int (*truncate)(int, off_t) = ::ftruncate;
  int (*allocate)(int, int, off_t, off_t) = ::fallocate;
};

// What the device tells of one file, in its order, and whether the file is plaintext now.
struct file_result {
  bool done = true;
  std::vector<device_line> lines;
  // Memory ran out before the file was changed (done is false, lines may be empty): the
  // caller tells it without allocating (device_lines.h).
  bool memory_short = false;
};

// Decrypts files where they lie: each block's plaintext replaces its ciphertext in the
// mapping and the file is cut to the plaintext's length, with no second copy anywhere.
// One object serves a whole run: it remembers every file it has decrypted, so that a file
// reached twice (a hard link) is never decrypted again.
class file_decryptor {
 public:
  file_decryptor(const key_material& key, package_layout layout);

  // Done when the file is now plaintext (or was already done by this run); a failed file's
  // lines end with "Decrypt fail PATH", and it keeps every byte (a failed unmap alone is told
  // but fails no file; a file that cannot be cut gets its ciphertext back). Nothing is told here:
  // the caller tells the lines. The last component of path is never followed if it is a link.
  [[nodiscard]] file_result decrypt_file_in_place(const std::string& path);

  // The same for the entry name of the directory open as dir_fd; path names it in messages.
  [[nodiscard]] file_result decrypt_file_at(int dir_fd, const char* name, const std::string& path);

  const package_layout& layout() const { return layout_; }
  void set_finishing_calls(finishing_calls calls) { calls_ = calls; }

 private:
  [[nodiscard]] file_result decrypt_opened(mapped_file& file, const std::string& path);
  // Unmaps the decrypted file and cuts it to plaintext_length; true when it is plaintext now,
  // false when it is back to its ciphertext (length bytes, and its trailer) or neither. Adds
  // the lines of what failed, in the room already made for them.
  [[nodiscard]] bool finish(mapped_file& file, off_t plaintext_length, off_t length,
                            ciphertext_restoration& restoration, std::vector<device_line>& lines);

  const key_material& key_;
  package_layout layout_;
  finishing_calls calls_;
  std::set<file_id> decrypted_;
};

}  // namespace fwdecrypt
