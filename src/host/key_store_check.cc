// SPDX-License-Identifier: Apache-2.0
#include "host/key_store_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
// mode or owner: only its size is checked, and then its tables as any key store's. Returns 0,
// or -1 after the reason on standard error.
[[nodiscard]] int read_handed_key_store(int fd, const char* path, position_tables& tables) {
  std::string store = "Key store " + shown_path(path);
  if (::isatty(fd) != 0) {
    std::fprintf(stderr, "%s is a terminal: hand the key store through a pipe or a file\n",
                 store.c_str());
    return -1;
  }
  std::optional<failure> unread =
      read_exactly(fd, path, tables.key.data(), tables.key.size(), CURRENT_OFFSET);
  if (!unread) unread = read_exactly(fd, path, tables.iv.data(), tables.iv.size(), CURRENT_OFFSET);
  char extra = 0;
  ssize_t more = !unread ? read_full(fd, &extra, 1) : 0;
  if (more < 0) unread = call_failure("Read key store fail", path);
  if (unread && unread->cause == failure::kind::call) {
    unread->action = "Read key store fail";
    write_failure(stderr, *unread);
  } else if (unread) {
    std::fprintf(stderr, "%s ended before %zu bytes\n", store.c_str(), KEY_STORE_SIZE);
  } else if (more > 0) {
    std::fprintf(stderr, "%s holds more than %zu bytes\n", store.c_str(), KEY_STORE_SIZE);
  } else {
    return 0;
  }
  return -1;
}

// After a refusal of a link, or of a file another user owns or others may read: how to make
// one the tools take. A CI secret is often mounted so.
void tell_how_to_accept(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return;
  bool loose = S_ISREG(st.st_mode) && ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid());
  if (!S_ISLNK(st.st_mode) && !loose) return;
  std::string shown = shown_path(path);
  std::fprintf(stderr, "A copy of your own is accepted: install -m 0600 %s COPY (or a pipe: -)\n",
               shown.c_str());
}

[[nodiscard]] int list_table_problems(position_tables& tables, std::vector<std::string>& problems) {
  std::vector<failure> found = table_problems(key_table(tables), "key");
  std::vector<failure> iv_problems = table_problems(iv_table(tables), "IV");
  found.insert(found.end(), iv_problems.begin(), iv_problems.end());
  problems.clear();
  for (const failure& problem : found) problems.push_back(failure_text(problem));
  return 0;
}

}  // namespace

int examine_key_store(const char* path, position_tables& tables,
                      std::vector<std::string>& problems) {
  keep_key_out_of_core_dumps();
  int handed = handed_descriptor(path);
  if (handed >= 0) {
    if (read_handed_key_store(handed, path, tables) != 0) return -1;
    return list_table_problems(tables, problems);
  }
  // A file read once: every refusal is told, then, where it is a link or a loose file, how
  // to make one that is accepted.
  std::vector<failure> refusals = read_key_store(path, tables);
  for (const failure& refusal : refusals) write_failure(stderr, refusal);
  if (!refusals.empty()) {
    tell_how_to_accept(path);
    return -1;
  }
  return list_table_problems(tables, problems);
}

int well_formed_key_material(const char* path, key_material& out) {
  position_tables tables;
  std::vector<std::string> problems;
  if (examine_key_store(path, tables, problems) != 0) return -1;
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  if (!problems.empty()) return -1;
  key_material_from_tables(tables, static_cast<unsigned>(std::time(nullptr)), out);
  return 0;
}

}  // namespace fwdecrypt
