// SPDX-License-Identifier: Apache-2.0
#include "host/directory_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/temporary_name.h"
#include "system/unique_fd.h"

namespace fwdecrypt {

std::optional<failure> flush_directory(int directory_fd, const std::string& directory,
                                       int (*flush)(int)) {
  if (flush(directory_fd) != 0) return call_failure("Sync directory fail", directory);
  return std::nullopt;
}

// A directory that cannot be opened cannot be flushed: the failure gives the open's reason.
std::optional<failure> flush_directory_of(const std::string& path) {
  std::string directory = directory_of(path);
  unique_fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return call_failure("Sync directory fail", directory);
  return flush_directory(fd.get(), directory);
}

}  // namespace fwdecrypt
