// SPDX-License-Identifier: Apache-2.0
#include "host/extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fwdecrypt {
namespace {

constexpr std::string_view CAPABILITY = "security.capability";

// Reads what get(buffer, size) gives, which answers its size when asked with none; retries
// where it grew between the two calls. Returns 0, or -1 (errno tells why).
template <typename Get>
[[nodiscard]] int read_grown(std::vector<char>& bytes, Get get) {
  for (;;) {
    ssize_t size = get(nullptr, 0);
    if (size < 0) return -1;
    bytes.resize(static_cast<std::size_t>(size));
    ssize_t got = get(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return -1;
  }
}

[[nodiscard]] int copy_one(int source_fd, const char* name, int copy_fd) {
  std::vector<char> value;
  if (read_grown(value, [&](char* buffer, std::size_t size) {
        return ::fgetxattr(source_fd, name, buffer, size);
      }) != 0) {
    return -1;
  }
  return ::fsetxattr(copy_fd, name, value.data(), value.size(), 0);
}

}  // namespace

int copy_extended_attributes(int source_fd, const struct stat& source_status, int copy_fd,
                             const struct stat& copy_status) {
  std::vector<char> names;
  if (read_grown(names, [&](char* buffer, std::size_t size) {
        return ::flistxattr(source_fd, buffer, size);
      }) != 0) {
    return errno == ENOTSUP ? 0 : -1;
  }
  bool same_owner = copy_status.st_uid == source_status.st_uid;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (name == CAPABILITY && !same_owner) continue;
    if (copy_one(source_fd, name, copy_fd) != 0) return -1;
  }
  return 0;
}

}  // namespace fwdecrypt
