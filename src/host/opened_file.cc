// SPDX-License-Identifier: Apache-2.0
#include "host/opened_file.h"

#include "system/failure.h"
#include "system/file_id.h"
#include "system/shown_path.h"

namespace fwdecrypt {

std::string opened_file_problem(int fd, const std::string& path, const struct stat& seen,
                                struct stat& now) {
  // Asks the descriptor, not the path, which could name yet another file by now.
  if (::fstat(fd, &now) != 0) return failure_text(call_failure("Stat fail", path));
  // Tested before the identity, so that a FIFO put in the file's place is named as one.
  if (!S_ISREG(now.st_mode)) {
    return shown_path(path) + " is " + file_type_name(now.st_mode) +
           " now, not the regular file it was when it was examined";
  }
  // Size and times are not compared: a file written to in place passes here, and
  // package_builder.cc checks that itself with same_file().
  if (file_id::of(now) != file_id::of(seen)) {
    return shown_path(path) + " was replaced by another file after it was examined";
  }
  return "";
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
