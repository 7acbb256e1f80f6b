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
// is replaced by a link under a fresh temporary name and a rename over it, straight after.
// Where the directory makes no unnamed files, or /proc is missing, a named temporary beside
// path is written and renamed instead. The directory is flushed once the name is made.
// Returns 0, or -1 after a message on standard error naming path; nothing new is left
// behind on failure.
[[nodiscard]] int write_key_store(const char* path, const position_tables& tables,
                                  const key_store_calls& calls = {});

}  // namespace fwdecrypt
