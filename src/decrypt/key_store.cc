// SPDX-License-Identifier: Apache-2.0
#include "decrypt/key_store.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "system/exact_read.h"
#include "system/failure.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// O_NONBLOCK: a FIFO planted at the path must not stall the upgrade.
unique_fd open_key_store(const char* path) {
  // O_NOFOLLOW covers only the last part of the path; links among its directories are still
  // followed.
  return unique_fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

failure describe_open_failure(const char* path) {
  if (errno == ELOOP) return key_store_link_problem(path);
  return call_failure("Open key store fail", path);
}

// "0644": a mode as chmod takes it.
std::string octal_mode(mode_t mode) {
  // The mask leaves at most four octal digits, so 0100644 prints as "0644" and fits with its zero
  // byte.
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
  return digits;
}

// Each line as long as the path makes it.
std::vector<failure> stat_problems(const char* path, const struct stat& st) {
  std::string store = "Key store " + shown_path(path);
  if (!S_ISREG(st.st_mode)) return {failure_of(store + " is not a regular file")};
  std::vector<failure> problems;
  if (st.st_uid != ::geteuid()) {
    problems.push_back(failure_of(store + " is owned by user " + std::to_string(st.st_uid) +
                                  ", not by user " + std::to_string(::geteuid())));
  }
  if ((st.st_mode & 077) != 0) {
    problems.push_back(failure_of(store + " has mode " + octal_mode(st.st_mode) +
                                  "; group and others must have none"));
  }
  if (st.st_size != static_cast<off_t>(KEY_STORE_SIZE)) {
    problems.push_back(failure_of(store + " has " + std::to_string(st.st_size) + " bytes, not " +
                                  std::to_string(KEY_STORE_SIZE)));
  }
  return problems;
}

}  // namespace

failure key_store_link_problem(const char* path) {
  return failure_of("Key store " + shown_path(path) + " is a symbolic link");
}

std::vector<failure> open_checked_key_store(const char* path, unique_fd& fd) {
  fd = open_key_store(path);
  if (!fd.valid()) return {describe_open_failure(path)};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {call_failure("Stat key store fail", path)};
  return stat_problems(path, st);
}

void keep_key_out_of_core_dumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

std::vector<failure> read_key_store(const char* path, position_tables& out) {
  keep_key_out_of_core_dumps();
  unique_fd fd;
  std::vector<failure> problems = open_checked_key_store(path, fd);
  if (!problems.empty()) return problems;
  struct {
    unsigned char* bytes;
    std::size_t size;
  } tables[] = {{out.key.data(), out.key.size()}, {out.iv.data(), out.iv.size()}};
  for (const auto& table : tables) {
    std::optional<failure> unread =
        read_exactly(fd.get(), path, table.bytes, table.size, CURRENT_OFFSET);
    if (!unread) continue;
    if (unread->cause == failure::kind::call) {
      unread->action = "Read key store fail";
      return {*unread};
    }
    return {failure_of("Key store " + shown_path(path) + " ended before " +
                       std::to_string(KEY_STORE_SIZE) + " bytes")};
  }
  return {};
}

}  // namespace fwdecrypt
