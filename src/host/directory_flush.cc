// SPDX-License-Identifier: Apache-2.0
#include "host/directory_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/temporary_name.h"
#include "system/failure.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

[[nodiscard]] int report_unflushed(const std::string& directory, std::FILE* stream) {
  write_failure(stream, call_failure("Sync directory fail", directory));
  return -1;
}

}  // namespace

int flush_directory(int directory_fd, const std::string& directory, std::FILE* stream,
                    int (*flush)(int)) {
  if (flush(directory_fd) != 0) return report_unflushed(directory, stream);
  return 0;
}

// A directory that cannot be opened cannot be flushed: the message gives the open's reason.
int flush_directory_of(const std::string& path, std::FILE* stream) {
  std::string directory = directory_of(path);
  unique_fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return report_unflushed(directory, stream);
  return flush_directory(fd.get(), directory, stream);
}

}  // namespace fwdecrypt
