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

int read_exactly(int fd, const std::string& path, void* buffer, std::size_t size,
                 std::optional<off_t> offset, std::FILE* stream) {
  switch (read_exact(fd, buffer, size, offset)) {
    case read_outcome::whole:
      return 0;
    case read_outcome::failed:
      write_failure(stream, call_failure("Read file fail", path));
      return -1;
    case read_outcome::ended_first:
      write_failure(stream, failure_of("Read file fail", path, "shorter than its size"));
      return -1;
  }
  return -1;
}

}  // namespace fwdecrypt
