// SPDX-License-Identifier: Apache-2.0
#include "host/manifest_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/full_io.h"
#include "system/unique_fd.h"

namespace fwdecrypt {

std::optional<failure> read_manifest_file(const std::string& path, package_manifest& manifest) {
  unique_fd opened;
  int fd = STDIN_FILENO;
  if (path != "-") {
    opened = unique_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened.valid()) return call_failure(OPEN_FILE_FAIL, path);
    fd = opened.get();
  }
  // A "--manifest -" whose "<FILE" was forgotten would wait for a manifest nobody types.
  if (::isatty(fd) != 0) {
    return failure_of("Manifest", path,
                      "it is a terminal: hand the manifest through a pipe or a file");
  }
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read_full(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0) return call_failure("Read file fail", path);
    text.append(chunk, static_cast<std::size_t>(n));
  }
  std::optional<std::string> problem = parse_manifest(text, manifest);
  if (problem) return failure_of("Manifest", path, *problem);
  return std::nullopt;
}

std::optional<failure> write_manifest_file(const std::string& path,
                                           const package_manifest& manifest) {
  // Never over an existing file: a run that fails later takes its manifest away again, and
  // must not take someone's file with it.
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return call_failure("Create file fail", path);
  std::string text = manifest_text(manifest);
  int error = write_full(fd.get(), text.data(), text.size());
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error == 0) return std::nullopt;
  failure why = call_failure(error, "Write file fail", path);
  ::unlink(path.c_str());
  return why;
}

}  // namespace fwdecrypt
