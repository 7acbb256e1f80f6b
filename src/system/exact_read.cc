// SPDX-License-Identifier: Apache-2.0
#include "system/exact_read.h"

#include "system/failure.h"
#include "system/full_io.h"

namespace fwdecrypt {

read_outcome read_exact(int fd, void* buffer, std::size_t size, std::optional<off_t> offset) {
  ssize_t n = offset ? pread_full(fd, buffer, size, *offset) : read_full(fd, buffer, size);
  if (n < 0) return read_outcome::failed;
  return static_cast<std::size_t>(n) == size ? read_outcome::whole : read_outcome::ended_first;
}

std::optional<failure> read_exactly(int fd, const std::string& path, void* buffer, std::size_t size,
                                    std::optional<off_t> offset) {
  switch (read_exact(fd, buffer, size, offset)) {
    case read_outcome::whole:
      return std::nullopt;
    case read_outcome::failed:
      return call_failure("Read file fail", path);
    case read_outcome::ended_first:
      break;
  }
  return failure_of("Read file fail", path, "shorter than its size");
}

}  // namespace fwdecrypt
