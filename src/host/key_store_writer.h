// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <unistd.h>

#include "decrypt/position_table.h"
#include "host/unnamed_file.h"

namespace fwdecrypt {

// The calls write_key_store makes where a test puts a failure or a kill in their place; each
// does what the call it is named after does.
struct key_store_calls {
  int (*open_unnamed)(int directory_fd) = open_unnamed_file;
  int (*link_unnamed)(int fd, int directory_fd, const char* name) = link_unnamed_file;
  int (*flush)(int fd) = ::fsync;
};

// Writes the tables with mode 0600 into an unnamed file in path's directory and flushes it
// to the device; only then does it take a name. Where nothing is at path, it is linked
// there (failing with EEXIST should something appear there meanwhile); an older key store
// (a file the device would read as one; anything else is refused) is replaced by a link
// under a fresh temporary name and a rename over it, straight after. Once linked, the file
// is flushed again, since a file system may skip the flush of a file without a name; then
// the rename, then the directory's flush. Where the directory makes no unnamed files, or
// /proc is missing, a named temporary beside path is written, flushed and renamed instead.
// Returns 0, or -1 after a message on standard error naming path. A failure before the key
// store is in place leaves path absent or the older key store as it was, and nothing new
// beside it (a temporary that cannot be removed is named); a failed flush of the directory
// after that leaves the new key store in place and says so.
[[nodiscard]] int write_key_store(const char* path, const position_tables& tables,
                                  const key_store_calls& calls = {});

// What write_key_store would refuse before it writes anything: something at path that is no
// key store, or a directory of path that cannot be opened. Asked before a user types a key
// that would be refused after all. Returns 0, or -1 after write_key_store's message; what it
// finds may still change before write_key_store looks again.
[[nodiscard]] int refuse_key_store_destination(const char* path);

}  // namespace fwdecrypt
