// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace fwdecrypt {

// A file made without a name (O_TMPFILE) is filled and flushed before anything can see it:
// whatever ends the process until it is linked, SIGKILL included, takes it away with the
// last descriptor, and no half-written copy of its contents is ever left under a name.

// Opens a new unnamed regular file for writing in the directory directory_fd, mode 0600.
// Returns its descriptor, or -1: EOPNOTSUPP where the file system makes no unnamed files,
// EISDIR where the kernel knows no O_TMPFILE.
[[nodiscard]] int open_unnamed_file(int directory_fd);

// Gives the unnamed file fd the name `name` in directory_fd, through /proc/self/fd, which
// needs no privilege (linking the descriptor itself needs CAP_DAC_READ_SEARCH). Returns 0,
// or -1: EEXIST where the name is taken (nothing is replaced), ENOENT where /proc is not
// mounted.
[[nodiscard]] int link_unnamed_file(int fd, int directory_fd, const char* name);

}  // namespace fwdecrypt
