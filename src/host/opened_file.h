// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <string>

namespace fwdecrypt {

// Why the file open as fd is not the one a walk saw as seen, or "": it must still be a
// regular file, on the same device under the same inode. Between the walk and the opening,
// the entry may have been replaced, by a FIFO whose read gives nothing, or by another file.
// Every file encrypt, verify and decrypt open is checked this way. now receives the opened
// file's status.
std::string opened_file_problem(int fd, const std::string& path, const struct stat& seen,
                                struct stat& now);

// "a FIFO", "a socket", ... for the type bits of mode.
const char* file_type_name(unsigned mode);

}  // namespace fwdecrypt
