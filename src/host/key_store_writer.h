// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <unistd.h>

#include <vector>

#include "decrypt/position_table.h"
#include "system/failure.h"

namespace fwdecrypt {

// A file made without a name (O_TMPFILE) is filled and flushed before anything can see it:
// whatever ends the process until it is linked, SIGKILL included, takes it away with its last
// descriptor. open_unnamed_file makes one in directory_fd, mode 0600, or fails with EOPNOTSUPP
// (the file system makes none) or EISDIR (the kernel knows no O_TMPFILE). link_unnamed_file
// names it through /proc/self/fd, which needs no privilege, replacing nothing: EEXIST where the
// name is taken, ENOENT where /proc is missing.
[[nodiscard]] int open_unnamed_file(int directory_fd);
[[nodiscard]] int link_unnamed_file(int fd, int directory_fd, const char* name);

// The calls write_key_store makes where a test puts a failure or a kill in their place.
struct key_store_calls {
  int (*open_unnamed)(int directory_fd) = open_unnamed_file;
  int (*link_unnamed)(int fd, int directory_fd, const char* name) = link_unnamed_file;
  int (*flush)(int fd) = ::fsync;
};

// Writes the tables with mode 0600 into an unnamed file in path's directory and flushes it;
// only then does it take a name. Where nothing is at path, it is linked there, replacing
// nothing that appears meanwhile; an older key store (a file the device would read as one;
// anything else is refused) is replaced by a link under a temporary name and a rename over it.
// Once linked the file is flushed again, then renamed, then the directory is flushed. Where
// the directory makes no unnamed files, or /proc is missing, a named temporary beside path
// serves. Returns every line to tell, in order: none once the key store is in place and its
// directory flushed, or when a caught signal stopped the run (interrupted() says which).
// Until the key store is in place, path is absent or the older key store as it was, with
// nothing new beside it (a temporary that cannot be removed is named); a failed flush of the
// directory leaves the new key store in place, and its lines say so.
[[nodiscard]] std::vector<failure> write_key_store(const char* path, const position_tables& tables,
                                                   const key_store_calls& calls = {});

// What write_key_store would refuse before it writes anything: something at path that is no
// key store, or a directory of path that cannot be opened. Asked before a user types a key
// that would be refused after all. Returns write_key_store's lines for it, none where it would
// go ahead; what it finds may still change before write_key_store looks again.
[[nodiscard]] std::vector<failure> key_store_destination_problems(const char* path);

}  // namespace fwdecrypt
