// SPDX-License-Identifier: Apache-2.0
#include "host/source_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "decrypt/tree_walker.h"
#include "host/device_limits.h"
#include "host/seen_file.h"
#include "system/directory_stream.h"
#include "system/failure.h"
#include "system/file_id.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

constexpr char BESIDE_THE_PACKAGE[] = ": the manifest goes beside the package, never into it";

class source_checker : public tree_visitor {
 public:
  explicit source_checker(const package_directory& src) : src_(src) {}

  std::vector<failure> problems;
  package_size_tally sizes;  // a file with several paths once, as encrypt writes it

  void file(int dir_fd, const char* name, const std::string& path, const struct stat& st) override {
    check_file(dir_fd, name, path, st, !inside_plaintext_entry());
  }
  void special_file(int dir_fd, const char* name, const std::string& path) override {
    struct stat st {};
    ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW);
    special(path, st.st_mode);
  }
  void unopenable_directory(const std::string& path) override {
    problems.push_back(call_failure("Open directory fail", path));
  }
  void unexaminable_entry(const std::string& path) override {
    problems.push_back(call_failure("Stat fail", path));
  }
  void unreadable_directory(const std::string& path, int error) override {
    problems.push_back(directory_read_failure(path, error));
  }

  // The flash image is always a file of its own in the package.
  void flash_image(const std::string& path) override {
    const struct stat& st = src_.flash_image_status;
    if (!opened(AT_FDCWD, path.c_str(), path, st)) return;
    if (std::optional<failure> too_short = flash_trailer_problem(src_.layout, st.st_size)) {
      return problems.push_back(failure_of(shown_path(path) + " " + failure_text(*too_short)));
    }
    count(path, st.st_size, true, flash_trailer_size(src_.layout));
  }

 private:
  void count(const std::string& path, off_t size, bool encrypted, off_t kept) {
    std::optional<failure> too_large = sizes.add_file(path, size, encrypted, kept);
    if (too_large) problems.push_back(std::move(*too_large));
  }

  // Whether the file can be opened for reading and is the one the walk saw.
  [[nodiscard]] bool opened(int dir_fd, const char* name, const std::string& path,
                            const struct stat& st) {
    unique_fd fd;
    struct stat now;
    std::optional<failure> why = open_seen_file(dir_fd, name, path, st, fd, now);
    if (why) problems.push_back(std::move(*why));
    return !why;
  }

  void check_file(int dir_fd, const char* name, const std::string& path, const struct stat& st,
                  bool encrypted) {
    // A file that cannot be opened is among the problems already, and still counts.
    static_cast<void>(opened(dir_fd, name, path, st));
    // encrypt writes a second path to a file as a hard link.
    if (seen_.insert({file_id::of(st), encrypted}).second) {
      count(path, st.st_size, encrypted, 0);
    }
  }

  void special(const std::string& path, unsigned mode) {
    problems.push_back(special_file_problem(path, file_type_name(mode)));
  }

  const package_directory& src_;
  std::set<std::pair<file_id, bool>> seen_;
};

// path made absolute, with every link resolved, as far as it exists; the rest, which does not
// exist yet, appended as it is. Empty where even its first directory cannot be resolved.
std::string resolved_as_far_as_it_exists(std::string path) {
  std::string tail;
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(path.empty() ? "." : path.c_str(), resolved) != nullptr) {
      std::string head = resolved;
      if (tail.empty()) return head;
      return (head == "/" ? "" : head) + "/" + tail;
    }
    if (path.empty() || path == "/") return "";
    std::string::size_type slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!last.empty()) tail = tail.empty() ? last : last + "/" + tail;
    path = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  }
}

bool lies_inside(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (dir == "/" || path[dir.size()] == '/');
}

}  // namespace

std::vector<failure> manifest_path_problems(const package_directory& src, const std::string& out,
                                            const std::string& manifest) {
  if (manifest.empty()) return {};
  std::string file = resolved_as_far_as_it_exists(manifest);
  std::string package = resolved_as_far_as_it_exists(out);
  std::string source = resolved_as_far_as_it_exists(src.dir);
  std::string shown = shown_path(manifest);
  if (file.empty()) return {};  // fails with its own message when it is written
  if (file == package) {
    return {failure_of(shown + " names the package " + shown_path(out) + BESIDE_THE_PACKAGE)};
  }
  if (lies_inside(file, package)) {
    return {failure_of(shown + " lies inside " + shown_path(out) + BESIDE_THE_PACKAGE)};
  }
  if (!source.empty() && lies_inside(file, source)) {
    return {failure_of(shown + " lies inside " + shown_path(src.dir) +
                       ": the manifest would become a file of the source, and of the next "
                       "package made of it")};
  }
  // Refused now rather than when the package is made: the manifest is written last.
  struct stat st;
  if (::lstat(manifest.c_str(), &st) == 0) {
    return {failure_of(shown + " exists: it is never overwritten")};
  }
  // So is a directory it cannot be made in (missing, not a directory, not writable), in the
  // words its creation would fail with.
  std::string::size_type slash = manifest.rfind('/');
  std::string parent = slash == std::string::npos ? "." : manifest.substr(0, slash + 1);
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return {call_failure("Create file fail", manifest)};
  }
  return {};
}

std::vector<failure> output_problems(const package_directory& src, const std::string& out) {
  struct stat st;
  if (::lstat(out.c_str(), &st) == 0) {
    return {failure_of(shown_path(out) + " exists: it is never overwritten")};
  }
  std::string::size_type slash = out.rfind('/');
  std::string parent = slash == std::string::npos ? "." : out.substr(0, slash + 1);
  char resolved_src[PATH_MAX];
  char resolved_parent[PATH_MAX];
  if (::realpath(src.dir.c_str(), resolved_src) == nullptr ||
      ::realpath(parent.c_str(), resolved_parent) == nullptr) {
    return {};  // whatever cannot be resolved fails with its own message when it is used
  }
  std::string inside = std::string(resolved_src) + "/";
  // By its path, or as the same directory under another path (a bind mount).
  struct stat src_st;
  struct stat parent_st;
  bool same_directory = ::stat(src.dir.c_str(), &src_st) == 0 &&
                        ::stat(parent.c_str(), &parent_st) == 0 &&
                        file_id::of(src_st) == file_id::of(parent_st);
  if (same_directory || (std::string(resolved_parent) + "/").rfind(inside, 0) == 0) {
    return {written_into_source_problem(out, src.dir)};
  }
  return {};
}

failure special_file_problem(const std::string& path, const std::string& type) {
  return failure_of(shown_path(path) + " is " + type + ": a package holds none");
}

failure written_into_source_problem(const std::string& out, const std::string& src,
                                    const std::string& as) {
  std::string where = as.empty() ? "" : " (as " + shown_path(as) + ")";
  return failure_of(shown_path(out) + " lies inside " + shown_path(src) + where +
                    ": the package would be written into its source");
}

std::vector<failure> source_problems(const package_directory& src) {
  source_checker checker(src);
  walk_package(src, checker, plaintext_entries::walked);
  std::optional<failure> too_large = checker.sizes.package_problem(src.dir);
  if (too_large) checker.problems.push_back(std::move(*too_large));
  return checker.problems;
}

}  // namespace fwdecrypt
