// SPDX-License-Identifier: Apache-2.0
#include "host/extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace fwdecrypt {
namespace {

constexpr std::string_view CAPABILITY = "security.capability";
constexpr const char* ACLS[] = {"system.posix_acl_access", "system.posix_acl_default"};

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

[[nodiscard]] attributes_copy copy_one(int source_fd, const char* name, int copy_fd) {
  std::vector<char> value;
  if (read_grown(value, [&](char* buffer, std::size_t size) {
        return ::fgetxattr(source_fd, name, buffer, size);
      }) != 0) {
    return attributes_copy::read_failed;
  }
  if (::fsetxattr(copy_fd, name, value.data(), value.size(), 0) != 0) {
    return attributes_copy::set_failed;
  }
  return attributes_copy::done;
}

bool listed(const std::vector<char>& names, std::string_view name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    if (names.data() + at == name) return true;
  }
  return false;
}

// A new file or directory takes an ACL from a default ACL above it: what the source lacks
// goes, so that the copy ends with exactly the source's ACLs. A copy whose file system has no
// ACLs has none to lose.
[[nodiscard]] attributes_copy drop_inherited_acls(const std::vector<char>& names, int copy_fd) {
  for (const char* acl : ACLS) {
    if (listed(names, acl) || ::fremovexattr(copy_fd, acl) == 0) continue;
    if (errno != ENODATA && errno != ENOTSUP) return attributes_copy::set_failed;
  }
  return attributes_copy::done;
}

}  // namespace

bool kept_attribute(std::string_view name) {
  for (std::string_view acl : ACLS) {
    if (name == acl) return true;
  }
  return name.rfind("user.", 0) == 0 || name.rfind("security.", 0) == 0;
}

attributes_copy copy_extended_attributes(int source_fd, const struct stat& source_status,
                                         int copy_fd, const struct stat& copy_status,
                                         bool rewritten) {
  std::vector<char> names;
  if (read_grown(names, [&](char* buffer, std::size_t size) {
        return ::flistxattr(source_fd, buffer, size);
      }) != 0) {
    if (errno != ENOTSUP) return attributes_copy::read_failed;
    names.clear();
  }
  bool capability_kept = copy_status.st_uid == source_status.st_uid && !rewritten;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (!kept_attribute(name) || (name == CAPABILITY && !capability_kept)) continue;
    attributes_copy copied = copy_one(source_fd, name, copy_fd);
    if (copied != attributes_copy::done) return copied;
  }
  return drop_inherited_acls(names, copy_fd);
}

}  // namespace fwdecrypt
