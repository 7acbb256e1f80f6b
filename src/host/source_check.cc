#include "host/source_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "decrypt/tree_walker.h"
#include "host/device_limits.h"
#include "system/file_id.h"
#include "system/shown_path.h"
#include "system/system_failure.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

class source_checker : public tree_visitor {
 public:
  std::vector<std::string> problems;
  package_size_tally sizes;  // a file with several paths once, as encrypt writes it

  void file(int dir_fd, const char* name, const std::string& path, const struct stat& st) override {
    check_file(dir_fd, name, path, st, !in_plaintext_entry_);
  }
  void kept_entry(int dir_fd, const char* name, const std::string& path,
                  const struct stat& st) override {
    if (S_ISDIR(st.st_mode)) {
      in_plaintext_entry_ = true;
      walk_tree_at(dir_fd, name, path, *this);
      in_plaintext_entry_ = false;
    } else if (S_ISREG(st.st_mode)) {
      check_file(dir_fd, name, path, st, false);
    } else if (!S_ISLNK(st.st_mode)) {
      special(path, st.st_mode);
    }
  }
  void symbolic_link(int, const char*, const std::string&) override {}
  void special_file(int dir_fd, const char* name, const std::string& path) override {
    struct stat st {};
    ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW);
    special(path, st.st_mode);
  }
  void unopenable_directory(const std::string& path) override {
    problems.push_back(system_failure("Open directory fail", path));
  }
  void unexaminable_entry(const std::string& path) override {
    problems.push_back(system_failure("Stat fail", path));
  }

  void count(const std::string& path, off_t size, bool encrypted, off_t kept) {
    std::string too_large = sizes.add_file(path, size, encrypted, kept);
    if (!too_large.empty()) problems.push_back(too_large);
  }

 private:
  void check_file(int dir_fd, const char* name, const std::string& path, const struct stat& st,
                  bool encrypted) {
    unique_fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) problems.push_back(system_failure("Open file fail", path));
    // encrypt writes a second path to a file as a hard link.
    if (seen_.insert({file_id::of(st), encrypted}).second) {
      count(path, st.st_size, encrypted, 0);
    }
  }

  void special(const std::string& path, unsigned mode) {
    problems.push_back(shown_path(path) + " is " + file_type_name(mode) + ": a package holds none");
  }

  bool in_plaintext_entry_ = false;
  std::set<std::pair<file_id, bool>> seen_;
};

// The flash image is always a file of its own in the package.
void check_flash_image(const package_directory& src, source_checker& checker) {
  const std::string& path = src.layout.flash_image;
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  off_t trailer = flash_has_trailer(src.layout) ? FLASH_TRAILER_SIZE : 0;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    checker.problems.push_back(system_failure("Open file fail", path));
  } else if (st.st_size < trailer) {
    checker.problems.push_back(shown_path(path) + " has " + std::to_string(st.st_size) +
                               " bytes, fewer than its " + std::to_string(FLASH_TRAILER_SIZE) +
                               "-byte trailer");
  } else {
    checker.count(path, st.st_size, true, trailer);
  }
}

}  // namespace

const char* file_type_name(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a regular file";
  return "a special file";
}

std::vector<std::string> output_problems(const package_directory& src, const std::string& out) {
  struct stat st;
  if (::lstat(out.c_str(), &st) == 0) return {shown_path(out) + " exists: it is never overwritten"};
  std::string::size_type slash = out.rfind('/');
  std::string parent = slash == std::string::npos ? "." : out.substr(0, slash + 1);
  char resolved_src[PATH_MAX];
  char resolved_parent[PATH_MAX];
  if (::realpath(src.dir.c_str(), resolved_src) == nullptr ||
      ::realpath(parent.c_str(), resolved_parent) == nullptr) {
    return {};  // whatever cannot be resolved fails with its own message when it is used
  }
  std::string inside = std::string(resolved_src) + "/";
  if ((std::string(resolved_parent) + "/").rfind(inside, 0) == 0) {
    return {shown_path(out) + " lies inside " + shown_path(src.dir) +
            ": the package would be written into its source"};
  }
  return {};
}

std::vector<std::string> source_problems(const package_directory& src) {
  source_checker checker;
  if (src.has_setup) walk_setup_tree(src.layout, src.layout.setup_root, checker);
  if (src.has_flash_image) check_flash_image(src, checker);
  std::string too_large = checker.sizes.package_problem(src.dir);
  if (!too_large.empty()) checker.problems.push_back(too_large);
  return checker.problems;
}

}  // namespace fwdecrypt
