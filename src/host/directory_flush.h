// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

#include "system/failure.h"

namespace fwdecrypt {

// A name made, changed or taken away in a directory reaches the disk only with the
// directory's own entries: a file flushed and then renamed may still come back under its old
// name, or none, after a power loss, until its directory is flushed too.

// Flushes the directory open as directory_fd by flush, which a test may replace. Fails with
// "Sync directory fail DIRECTORY (ERRNO:TEXT)", directory named as given.
[[nodiscard]] std::optional<failure> flush_directory(int directory_fd, const std::string& directory,
                                                     int (*flush)(int) = ::fsync);

// The same for the directory that holds path, opened by its name: failing to open it fails
// the flush, with the same message.
[[nodiscard]] std::optional<failure> flush_directory_of(const std::string& path);

}  // namespace fwdecrypt
