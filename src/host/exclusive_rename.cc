// SPDX-License-Identifier: Apache-2.0
#include "host/exclusive_rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fwdecrypt {
namespace {

// The empty directory made as to's placeholder goes again, keeping the errno of the failure;
// placeholder_error says why it could not.
[[nodiscard]] int give_up_placeholder(const char* to, int& placeholder_error) {
  int error = errno;
  if (::rmdir(to) != 0) placeholder_error = errno;
  errno = error;
  return -1;
}

// mkdir fails where anything has the name, as RENAME_NOREPLACE would; rename(2) then replaces
// only an empty directory, so what someone may put at to meanwhile is never lost.
[[nodiscard]] int rename_over_placeholder(const char* from, const char* to,
                                          int& placeholder_error) {
  if (::mkdir(to, 0700) != 0) return -1;
  if (::rename(from, to) != 0) return give_up_placeholder(to, placeholder_error);
  return 0;
}

}  // namespace

int rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int rename_directory_exclusively(const char* from, const char* to, int& placeholder_error,
                                 rename_noreplace_call first) {
  placeholder_error = 0;
  if (first(from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return rename_over_placeholder(from, to, placeholder_error);
}

}  // namespace fwdecrypt
