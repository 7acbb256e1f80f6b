// SPDX-License-Identifier: Apache-2.0
#include "host/seen_file.h"

#include <fcntl.h>

#include "system/file_id.h"
#include "system/shown_path.h"

namespace fwdecrypt {

std::optional<failure> open_seen_file(int dir_fd, const char* name, const std::string& path,
                                      const struct stat& seen, unique_fd& fd, struct stat& now) {
  fd = unique_fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return call_failure(OPEN_FILE_FAIL, path);
  if (::fstat(fd.get(), &now) != 0) return call_failure("Stat fail", path);
  if (!S_ISREG(now.st_mode)) {
    return failure_of(shown_path(path) + " is " + file_type_name(now.st_mode) +
                      " now, not the regular file it was when it was examined");
  }
  if (file_id::of(now) != file_id::of(seen)) {
    return failure_of(shown_path(path) + " was replaced by another file after it was examined");
  }
  return std::nullopt;
}

std::string seen_file_reason(failure why, const char* opening) {
  if (why.cause == failure::kind::call && why.action == OPEN_FILE_FAIL) {
    why.action = opening;
    why.path.clear();
  }
  return failure_text(why);
}

const char* file_type_name(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a regular file";
  return "a special file";
}

}  // namespace fwdecrypt
