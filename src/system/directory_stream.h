// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <dirent.h>

#include <memory>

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

// The next entry of the listing other than "." and "..", or null at its end (and on a read
// error, which ends a listing just as its end does).
const dirent* next_entry(DIR* dir);

}  // namespace fwdecrypt
