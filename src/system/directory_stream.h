// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <dirent.h>

#include <memory>
#include <string>

#include "system/failure.h"

namespace fwdecrypt {

struct directory_closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A directory listing; closing it closes its descriptor too.
using directory_stream = std::unique_ptr<DIR, directory_closer>;

// Opens the directory name inside the directory open as parent_fd (AT_FDCWD: the working
// directory) for listing, with extra_flags added (O_NOFOLLOW where a link in its place must
// not be followed). Returns null with errno set on failure.
directory_stream open_directory_at(int parent_fd, const char* name, int extra_flags);

// The next entry of the listing other than "." and "..", or null at its end or on a read
// error. read_error is 0, or the errno of the failed read: the listing is then incomplete,
// and the stream is not to be read again.
[[nodiscard]] const dirent* next_entry(DIR* dir, int& read_error);

// "Read directory fail PATH (ERRNO:TEXT)": the listing of path failed with error.
failure directory_read_failure(const std::string& path, int error);

}  // namespace fwdecrypt
