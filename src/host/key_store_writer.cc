// SPDX-License-Identifier: Apache-2.0
#include "host/key_store_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "decrypt/key_store.h"
#include "host/directory_flush.h"
#include "host/interruption.h"
#include "host/temporary_name.h"
#include "system/failure.h"
#include "system/full_io.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// Where the key store goes. Every name is made through the directory opened once, so that
// the link, the rename and the flush reach the directory the file was made in.
struct destination {
  const char* path;       // as asked for: every failure names it
  std::string directory;  // path's directory, named when flushing it fails
  std::string name;       // path's name in it
  unique_fd directory_fd;
  bool replacing = false;  // an older key store is at path
};

// How far one way of writing got: the key store has its name; a failure was reported; or the
// directory makes no unnamed files (nothing reported, nothing left), so a named temporary
// must serve.
enum class outcome { named, failed, unsupported };

// A fresh random name is taken by another file only by chance; that many in a row mean
// something else is wrong.
constexpr int NAME_ATTEMPTS = 100;

// Only what the device would read as a key store (see read_key_store) gives way: a regular
// file of any other kind may be someone's notes, not an older key store. Told first, then
// each reason.
[[nodiscard]] int refuse_other_regular_file(const destination& to) {
  unique_fd fd;
  std::vector<failure> reasons = open_checked_key_store(to.path, fd);
  if (reasons.empty()) return 0;
  std::fprintf(stderr, "Key store %s exists and is not a key store\n", shown_path(to.path).c_str());
  for (const failure& reason : reasons) write_failure(stderr, reason);
  return -1;
}

// A key store may replace an older one, never another file, a device node, a FIFO, a
// directory or a link. Returns 0, having noted whether an older key store is there, or -1
// after the refusal.
[[nodiscard]] int refuse_what_is_no_key_store(destination& to) {
  struct stat st;
  if (::lstat(to.path, &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) {
    to.replacing = true;
    return refuse_other_regular_file(to);
  }
  failure problem =
      S_ISLNK(st.st_mode)
          ? key_store_link_problem(to.path)
          : failure_of("Key store " + shown_path(to.path) + " exists and is not a regular file");
  write_failure(stderr, problem);
  return -1;
}

// Fills the new key store and flushes it to the device, or returns the failure, which names
// path.
[[nodiscard]] std::optional<failure> fill_key_store(int fd, const position_tables& tables,
                                                    int (*flush)(int), const char* path) {
  if (::fchmod(fd, 0600) != 0) return call_failure("Chmod key store fail", path);
  int error = write_full(fd, tables.key.data(), tables.key.size());
  if (error == 0) error = write_full(fd, tables.iv.data(), tables.iv.size());
  if (error != 0) return call_failure(error, "Write key store fail", path);
  if (flush(fd) != 0) return call_failure("Sync key store fail", path);
  return std::nullopt;
}

outcome report_failure(const char* action, const destination& to) {
  write_failure(stderr, call_failure(action, to.path));
  return outcome::failed;
}

// A temporary that cannot be taken away (an append-only directory refuses it) holds a whole
// key store: it is named, so that it is not found by chance later.
void remove_temporary(int directory_fd, const std::string& name, const destination& to) {
  if (::unlinkat(directory_fd, name.c_str(), 0) == 0) return;
  std::string temporary = to.directory == "/" ? "/" + name : to.directory + "/" + name;
  write_failure(stderr, call_failure("Remove temporary key store fail", temporary));
}

// A link that fails for want of /proc leaves the way through a named temporary.
outcome link_failure(const destination& to) {
  if (errno == ENOENT) return outcome::unsupported;
  return report_failure("Link key store fail", to);
}

// Links the unnamed file fd under a fresh temporary name in the directory, trying another
// name where one is taken. Returns the name, or "" (errno tells why).
std::string link_under_temporary_name(int fd, const destination& to, const key_store_calls& calls) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string name = random_temporary_name();
    if (name.empty()) return "";
    if (calls.link_unnamed(fd, to.directory_fd.get(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return "";
  }
  return "";
}

// The file is flushed again once it has a name: a file system may skip the flush of a file
// with no link at all (btrfs does), and the directory's flush would then write a name for an
// empty file.
[[nodiscard]] bool flushed_with_name(int fd, const destination& to, const key_store_calls& calls) {
  if (calls.flush(fd) == 0) return true;
  write_failure(stderr, call_failure("Sync key store fail", to.path));
  return false;
}

// The older key store gives way in one rename, once the new one is on disk under its
// temporary name. Between the link and the rename the new one has that name, which only a
// kill in that moment leaves behind.
outcome replace_with_unnamed(int fd, const destination& to, const key_store_calls& calls) {
  std::string temporary = link_under_temporary_name(fd, to, calls);
  if (temporary.empty()) return link_failure(to);
  int directory = to.directory_fd.get();
  outcome result = outcome::named;
  if (!flushed_with_name(fd, to, calls)) {
    result = outcome::failed;
  } else if (interrupted()) {
    // An interrupted run takes its temporary away silently: its signal ends it next.
    result = outcome::failed;
  } else if (::renameat(directory, temporary.c_str(), directory, to.name.c_str()) != 0) {
    result = report_failure("Rename key store fail", to);
  }
  if (result != outcome::named) remove_temporary(directory, temporary, to);
  return result;
}

// A new key store whose flush failed once linked is taken away again, provided the name
// still holds the file linked there; another file that has taken the name is someone else's,
// and stays.
void remove_unflushed(int fd, const destination& to) {
  struct stat linked;
  struct stat named;
  if (::fstat(fd, &linked) != 0 ||
      ::fstatat(to.directory_fd.get(), to.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    report_failure("Remove key store fail", to);
  } else if (linked.st_dev != named.st_dev || linked.st_ino != named.st_ino) {
    write_failure(stderr, failure_of("Remove key store fail", to.path,
                                     "another file has its name now, left as it is"));
  } else if (::unlinkat(to.directory_fd.get(), to.name.c_str(), 0) != 0) {
    report_failure("Remove key store fail", to);
  }
}

// Gives the unnamed file fd path's name.
outcome name_unnamed(int fd, const destination& to, const key_store_calls& calls) {
  if (to.replacing) return replace_with_unnamed(fd, to, calls);
  if (calls.link_unnamed(fd, to.directory_fd.get(), to.name.c_str()) != 0) {
    return link_failure(to);
  }
  if (!flushed_with_name(fd, to, calls)) {
    remove_unflushed(fd, to);
    return outcome::failed;
  }
  return outcome::named;
}

// The key store is written and flushed without a name, so that nothing ending the run
// meanwhile leaves a copy of it.
outcome write_unnamed(const destination& to, const position_tables& tables,
                      const key_store_calls& calls) {
  unique_fd fd(calls.open_unnamed(to.directory_fd.get()));
  if (!fd.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR) return outcome::unsupported;
    return report_failure("Create temporary key store fail", to);
  }
  if (std::optional<failure> why = fill_key_store(fd.get(), tables, calls.flush, to.path)) {
    write_failure(stderr, *why);
    return outcome::failed;
  }
  // An interrupted run ends silently: its signal ends it next, and the file goes with fd.
  if (interrupted()) return outcome::failed;
  return name_unnamed(fd.get(), to, calls);
}

// Where the directory makes no unnamed files: a named temporary beside path, renamed over
// it. A kill before the rename leaves that temporary, the whole key store in it.
outcome write_named_temporary(const destination& to, const position_tables& tables,
                              const key_store_calls& calls) {
  std::string temporary = temporary_template_beside(to.path);
  unique_fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return report_failure("Create temporary key store fail", to);
  outcome result = outcome::named;
  if (std::optional<failure> why = fill_key_store(fd.get(), tables, calls.flush, to.path)) {
    write_failure(stderr, *why);
    result = outcome::failed;
  } else if (interrupted()) {
    result = outcome::failed;
  } else if (::rename(temporary.c_str(), to.path) != 0) {
    result = report_failure("Rename key store fail", to);
  }
  if (result != outcome::named && ::unlink(temporary.c_str()) != 0) {
    write_failure(stderr, call_failure("Remove temporary key store fail", temporary));
  }
  return result;
}

}  // namespace

int refuse_key_store_destination(const char* path) {
  destination to{path, directory_of(path), name_of(path), unique_fd()};
  if (refuse_what_is_no_key_store(to) != 0) return -1;
  unique_fd directory(::open(to.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) return 0;
  static_cast<void>(report_failure("Create temporary key store fail", to));
  return -1;
}

int write_key_store(const char* path, const position_tables& tables, const key_store_calls& calls) {
  destination to{path, directory_of(path), name_of(path), unique_fd()};
  if (refuse_what_is_no_key_store(to) != 0) return -1;
  // Failures name the key store asked for: a temporary has no name, or has lost it, by the
  // time the message is read.
  to.directory_fd = unique_fd(::open(to.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to.directory_fd.valid()) {
    report_failure("Create temporary key store fail", to);
    return -1;
  }
  outcome result = write_unnamed(to, tables, calls);
  if (result == outcome::unsupported) result = write_named_temporary(to, tables, calls);
  if (result != outcome::named) return -1;
  // The key store is in place, any older one gone: a failure now cannot take that back, and
  // says so.
  if (flush_directory(to.directory_fd.get(), to.directory, stderr, calls.flush) != 0) {
    std::fprintf(stderr, "%s is the new key store; it may not survive a power loss\n",
                 shown_path(path).c_str());
    return -1;
  }
  return 0;
}

}  // namespace fwdecrypt
