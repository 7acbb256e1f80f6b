// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace fwdecrypt {

// A name made, changed or taken away in a directory reaches the disk only with the
// directory's own entries: a file flushed and then renamed may still come back under its old
// name, or none, after a power loss, until its directory is flushed too.

// Flushes the directory open as directory_fd (named directory in the message) by flush, which
// a test may replace. Returns 0, or -1 after "Sync directory fail DIRECTORY (ERRNO:TEXT)" on
// stream.
[[nodiscard]] int flush_directory(int directory_fd, const std::string& directory, std::FILE* stream,
                                  int (*flush)(int) = ::fsync);

// The same for the directory that holds path, opened by its name: failing to open it fails
// the flush, with the same message.
[[nodiscard]] int flush_directory_of(const std::string& path, std::FILE* stream);

}  // namespace fwdecrypt
