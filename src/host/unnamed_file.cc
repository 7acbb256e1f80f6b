// SPDX-License-Identifier: Apache-2.0
#include "host/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace fwdecrypt {

// Creates a file without a name and later links it to one.
int open_unnamed_file(int directory_fd) {
  return ::openat(directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

int link_unnamed_file(int fd, int directory_fd, const char* name) {
  std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  // Without AT_SYMLINK_FOLLOW the link would be made to the /proc entry itself.
  return ::linkat(AT_FDCWD, by_descriptor.c_str(), directory_fd, name, AT_SYMLINK_FOLLOW);
}

}  // namespace fwdecrypt
