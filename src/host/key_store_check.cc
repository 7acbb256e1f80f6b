// SPDX-License-Identifier: Apache-2.0
#include "host/key_store_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "decrypt/key_store.h"
#include "host/table_provisioning.h"
#include "system/exact_read.h"
#include "system/failure.h"
#include "system/full_io.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {

namespace {

constexpr char DESCRIPTOR_PREFIX[] = "/dev/fd/";

// The descriptor "-" or "/dev/stdin" (standard input) or "/dev/fd/N" names, or -1 for a path
// to open. /dev/stdin is a symbolic link to a descriptor, not a key store someone keeps there:
// refused as a link, it would stop the pipe a shell hands over by that name.
int handed_descriptor(const char* path) {
  if (std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stdin") == 0) return STDIN_FILENO;
  std::size_t prefix = std::strlen(DESCRIPTOR_PREFIX);
  if (std::strncmp(path, DESCRIPTOR_PREFIX, prefix) != 0) return -1;
  const char* digits = path + prefix;
  std::size_t count = std::strlen(digits);
  if (count == 0 || count > 9 || std::strspn(digits, "0123456789") != count) return -1;
  return std::atoi(digits);
}

// A key store handed on a descriptor (a pipe, say) has no file of the user's to judge by its
// mode or owner: only its size is checked, and then its tables as any key store's.
[[nodiscard]] std::optional<failure> read_handed_key_store(int fd, const char* path,
                                                           position_tables& tables) {
  std::string store = "Key store " + shown_path(path);
  if (::isatty(fd) != 0) {
    return failure_of(store + " is a terminal: hand the key store through a pipe or a file");
  }
  std::optional<failure> unread =
      read_exactly(fd, path, tables.key.data(), tables.key.size(), CURRENT_OFFSET);
  if (!unread) unread = read_exactly(fd, path, tables.iv.data(), tables.iv.size(), CURRENT_OFFSET);
  char extra = 0;
  ssize_t more = !unread ? read_full(fd, &extra, 1) : 0;
  if (more < 0) unread = call_failure("Read key store fail", path);
  if (unread && unread->cause == failure::kind::call) {
    unread->action = "Read key store fail";
    return unread;
  }
  if (unread) {
    return failure_of(store + " ended before " + std::to_string(KEY_STORE_SIZE) + " bytes");
  }
  if (more > 0) {
    return failure_of(store + " holds more than " + std::to_string(KEY_STORE_SIZE) + " bytes");
  }
  return std::nullopt;
}

// After a refusal of a link, or of a file another user owns or others may read: how to make
// one the tools take. A CI secret is often mounted so.
std::optional<failure> how_to_accept(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return std::nullopt;
  bool loose = S_ISREG(st.st_mode) && ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid());
  if (!S_ISLNK(st.st_mode) && !loose) return std::nullopt;
  return failure_of("A copy of your own is accepted: install -m 0600 " + shown_path(path) +
                    " COPY (or a pipe: -)");
}

std::vector<failure> table_problems_of(position_tables& tables) {
  std::vector<failure> found = table_problems(key_table(tables), "key");
  std::vector<failure> iv_problems = table_problems(iv_table(tables), "IV");
  found.insert(found.end(), iv_problems.begin(), iv_problems.end());
  return found;
}

}  // namespace

std::vector<failure> examine_key_store(const char* path, position_tables& tables,
                                       std::vector<failure>& problems) {
  keep_key_out_of_core_dumps();
  int handed = handed_descriptor(path);
  std::vector<failure> refusals;
  if (handed >= 0) {
    if (std::optional<failure> unread = read_handed_key_store(handed, path, tables)) {
      refusals.push_back(*unread);
    }
  } else {
    // A file read once: every refusal, then, where it is a link or a loose file, how to make
    // one that is accepted.
    refusals = read_key_store(path, tables);
    std::optional<failure> advice = refusals.empty() ? std::nullopt : how_to_accept(path);
    if (advice) refusals.push_back(*advice);
  }
  if (refusals.empty()) problems = table_problems_of(tables);
  return refusals;
}

std::vector<failure> well_formed_key_material(const char* path, key_material& out) {
  bool read = false;
  return well_formed_key_material(path, out, read);
}

std::vector<failure> well_formed_key_material(const char* path, key_material& out, bool& read) {
  position_tables tables;
  std::vector<failure> problems;
  std::vector<failure> refusals = examine_key_store(path, tables, problems);
  read = refusals.empty();
  refusals.insert(refusals.end(), problems.begin(), problems.end());
  if (refusals.empty()) {
    key_material_from_tables(tables, static_cast<unsigned>(std::time(nullptr)), out);
  }
  return refusals;
}

std::vector<failure> replaceable_key_store(const char* path, bool& older) {
  struct stat st;
  older = ::lstat(path, &st) == 0;
  if (!older) return {};
  std::string store = "Key store " + shown_path(path);
  if (S_ISLNK(st.st_mode)) return {key_store_link_problem(path)};
  if (!S_ISREG(st.st_mode)) return {failure_of(store + " exists and is not a regular file")};
  unique_fd fd;
  std::vector<failure> reasons = open_checked_key_store(path, fd);
  if (!reasons.empty()) {
    reasons.insert(reasons.begin(), failure_of(store + " exists and is not a key store"));
  }
  return reasons;
}

}  // namespace fwdecrypt
