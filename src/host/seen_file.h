// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "system/failure.h"
#include "system/unique_fd.h"

namespace fwdecrypt {

// Opens name below dir_fd (path, for messages) for reading, as the file a walk saw as seen:
// between the walk and the opening, the entry may have been replaced, by a FIFO whose read
// gives nothing, or by another file. No link is followed, and a FIFO or device node never
// stalls the open. Every file encrypt, verify and decrypt read is opened this way. Returns
// nothing, with fd open and now its status; or the failure: the open's (OPEN_FILE_FAIL), the
// status's, or that the file is no longer a regular file, or not the same one (device and
// inode).
[[nodiscard]] std::optional<failure> open_seen_file(int dir_fd, const char* name,
                                                    const std::string& path,
                                                    const struct stat& seen, unique_fd& fd,
                                                    struct stat& now);

// open_seen_file()'s failure for a caller that names the file before it: a failed open as
// opening ("cannot be opened (ERRNO:TEXT)"), anything else as it is.
std::string seen_file_reason(failure why, const char* opening);

// "a FIFO", "a socket", ... for the type bits of mode.
const char* file_type_name(unsigned mode);

}  // namespace fwdecrypt
