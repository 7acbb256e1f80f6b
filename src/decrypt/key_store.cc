#include "decrypt/key_store.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decrypt/interruption.h"
#include "decrypt/shown_path.h"
#include "decrypt/system_failure.h"
#include "decrypt/temporary_name.h"
#include "decrypt/unique_fd.h"

namespace fwdecrypt {
namespace {

void print_system_failure(const char* action, const char* path) {
  std::fprintf(stderr, "%s\n", system_failure(action, path).c_str());
}

// O_NONBLOCK: a FIFO planted at the path must not stall the upgrade.
unique_fd open_key_store(const char* path) {
  return unique_fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

std::string symbolic_link_problem(const char* path) {
  return "Key store " + shown_path(path) + " is a symbolic link";
}

std::string describe_open_failure(const char* path) {
  if (errno == ELOOP) return symbolic_link_problem(path);
  return system_failure("Open key store fail", path);
}

std::vector<std::string> stat_problems(const char* path, const struct stat& st) {
  std::vector<std::string> problems;
  std::string shown = shown_path(path);
  char line[512];
  if (!S_ISREG(st.st_mode)) {
    std::snprintf(line, sizeof line, "Key store %s is not a regular file", shown.c_str());
    problems.emplace_back(line);
    return problems;
  }
  if (st.st_uid != ::geteuid()) {
    std::snprintf(line, sizeof line, "Key store %s is owned by user %lu, not by user %lu",
                  shown.c_str(), static_cast<unsigned long>(st.st_uid),
                  static_cast<unsigned long>(::geteuid()));
    problems.emplace_back(line);
  }
  if ((st.st_mode & 077) != 0) {
    std::snprintf(line, sizeof line, "Key store %s has mode %04o; group and others must have none",
                  shown.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    problems.emplace_back(line);
  }
  if (st.st_size != static_cast<off_t>(KEY_STORE_SIZE)) {
    std::snprintf(line, sizeof line, "Key store %s has %lld bytes, not %zu", shown.c_str(),
                  static_cast<long long>(st.st_size), KEY_STORE_SIZE);
    problems.emplace_back(line);
  }
  return problems;
}

// Opens the key store and checks it; on success fd holds it open.
std::vector<std::string> open_checked(const char* path, unique_fd& fd) {
  fd = open_key_store(path);
  if (!fd.valid()) return {describe_open_failure(path)};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {system_failure("Stat key store fail", path)};
  return stat_problems(path, st);
}

int read_all(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all(int fd, const unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_directory(const std::string& directory) {
  unique_fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    print_system_failure("Sync directory fail", directory.c_str());
    return -1;
  }
  return 0;
}

// Fills the temporary file; returns the failed action, or nullptr.
const char* fill_temporary(int fd, const position_tables& tables) {
  if (::fchmod(fd, 0600) != 0) return "Chmod key store fail";
  if (write_all(fd, tables.key.data(), tables.key.size()) != 0 ||
      write_all(fd, tables.iv.data(), tables.iv.size()) != 0) {
    return "Write key store fail";
  }
  if (::fsync(fd) != 0) return "Sync key store fail";
  return nullptr;
}

}  // namespace

std::vector<std::string> key_store_protection_problems(const char* path) {
  unique_fd fd;
  return open_checked(path, fd);
}

void keep_key_out_of_core_dumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

int read_key_store(const char* path, position_tables& out) {
  keep_key_out_of_core_dumps();
  unique_fd fd;
  std::vector<std::string> problems = open_checked(path, fd);
  if (!problems.empty()) {
    std::fprintf(stderr, "%s\n", problems.front().c_str());
    return -1;
  }
  errno = 0;
  if (read_all(fd.get(), out.key.data(), out.key.size()) != 0 ||
      read_all(fd.get(), out.iv.data(), out.iv.size()) != 0) {
    if (errno != 0) {
      print_system_failure("Read key store fail", path);
    } else {
      std::fprintf(stderr, "Key store %s ended before %zu bytes\n", shown_path(path).c_str(),
                   KEY_STORE_SIZE);
    }
    return -1;
  }
  return 0;
}

int write_key_store(const char* path, const position_tables& tables) {
  // A key store may replace an older one, never a device node or a directory.
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    std::string problem =
        S_ISLNK(st.st_mode) ? symbolic_link_problem(path)
                            : "Key store " + shown_path(path) + " exists and is not a regular file";
    std::fprintf(stderr, "%s\n", problem.c_str());
    return -1;
  }
  std::string temporary = temporary_template_beside(path);
  unique_fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    print_system_failure("Create temporary key store fail", temporary.c_str());
    return -1;
  }
  const char* failed = fill_temporary(fd.get(), tables);
  fd.reset();
  if (failed != nullptr) print_system_failure(failed, temporary.c_str());
  // An interrupted run takes its temporary away silently: its signal ends it next.
  bool keep = failed == nullptr && !interrupted();
  if (keep && ::rename(temporary.c_str(), path) != 0) {
    print_system_failure("Rename key store fail", path);
    keep = false;
  }
  if (!keep) {
    ::unlink(temporary.c_str());
    return -1;
  }
  return sync_directory(directory_of(path));
}

}  // namespace fwdecrypt
