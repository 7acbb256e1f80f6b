// SPDX-License-Identifier: Apache-2.0
#include "system/directory_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fwdecrypt {

// Opens a directory as an owned stream and steps through its entries; next_entry only borrows the
// DIR.
directory_stream open_directory_at(int parent_fd, const char* name, int extra_flags) {
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return nullptr;
  directory_stream stream(::fdopendir(fd));
  if (!stream) {
    // A failed fdopendir leaves fd to be closed here, and close may overwrite the errno promised
    // to the caller.
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

const dirent* next_entry(DIR* dir) {
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      return entry;
    }
  }
  return nullptr;
}

}  // namespace fwdecrypt
