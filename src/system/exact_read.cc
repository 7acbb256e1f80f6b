// SPDX-License-Identifier: Apache-2.0
#include "system/exact_read.h"

#include "system/failure.h"
#include "system/full_io.h"

namespace fwdecrypt {

// Makes one call to a full read and sorts its result three ways: negative is a failed call, size
// is success, and less means the file ended first.
std::optional<failure> read_exactly(int fd, const std::string& path, void* buffer, std::size_t size,
                                    std::optional<off_t> offset) {
  ssize_t n = offset ? pread_full(fd, buffer, size, *offset) : read_full(fd, buffer, size);
  // Takes errno as the read left it, so no other call may come in between.
  if (n < 0) return call_failure("Read file fail", path);
  if (static_cast<std::size_t>(n) == size) return std::nullopt;
  return failure_of("Read file fail", path, "shorter than its size");
}

}  // namespace fwdecrypt
