// SPDX-License-Identifier: Apache-2.0
#include "host/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "system/directory_stream.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// The names in the directory open as fd, read to the end before any is removed: a listing
// that changes while it is read may skip entries. A read error that cuts the listing short
// leaves the directory not empty, so its removal fails and says so.
[[nodiscard]] int list_entries(int fd, std::vector<std::string>& names) {
  directory_stream stream = open_directory_at(fd, ".", 0);
  if (!stream) return -1;
  int read_error = 0;
  while (const dirent* entry = next_entry(stream.get(), read_error))
    names.emplace_back(entry->d_name);
  return read_error != 0 ? -1 : 0;
}

[[nodiscard]] int remove_directory_at(int dir_fd, const char* name) {
  unique_fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return -1;
  ::fchmod(fd.get(), 0700);
  std::vector<std::string> names;
  int result = list_entries(fd.get(), names);
  for (const std::string& entry : names) {
    if (remove_tree_at(fd.get(), entry.c_str()) != 0) result = -1;
  }
  fd.reset();
  return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 ? result : -1;
}

}  // namespace

int remove_tree_at(int dir_fd, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0) return 0;
  // Linux refuses to unlink a directory with EISDIR (POSIX allows EPERM).
  if (errno != EISDIR && errno != EPERM) return -1;
  return remove_directory_at(dir_fd, name);
}

}  // namespace fwdecrypt
