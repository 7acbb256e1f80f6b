#include "decrypt/tree_walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "system/directory_stream.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

class tree_walker {
 public:
  tree_walker(std::vector<std::string> skip_list, tree_visitor& visitor)
      : visitor_(visitor), skip_list_(std::move(skip_list)) {}

  int walk(int parent_fd, const char* name, const std::string& dir) {
    directory_stream stream = open_directory_at(parent_fd, name, O_NOFOLLOW);
    struct stat st;
    if (!stream || ::fstat(::dirfd(stream.get()), &st) != 0) {
      visitor_.unopenable_directory(dir);
      return -1;
    }
    int dir_fd = ::dirfd(stream.get());
    visitor_.enter_directory(dir_fd, dir, st);
    while (const dirent* entry = next_entry(stream.get())) {
      visit(dir_fd, entry->d_name, dir + "/" + entry->d_name);
    }
    visitor_.leave_directory(dir_fd, dir, st);
    return 0;
  }

 private:
  void visit(int dir_fd, const char* name, const std::string& path) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      visitor_.unexaminable_entry(path);
    } else if (std::find(skip_list_.begin(), skip_list_.end(), path) != skip_list_.end()) {
      visitor_.kept_entry(dir_fd, name, path, st);
    } else if (S_ISDIR(st.st_mode)) {
      walk(dir_fd, name, path);
    } else if (S_ISLNK(st.st_mode)) {
      visitor_.symbolic_link(dir_fd, name, path);
    } else if (!S_ISREG(st.st_mode)) {
      visitor_.special_file(dir_fd, name, path);
    } else {
      visitor_.file(dir_fd, name, path, st);
    }
  }

  tree_visitor& visitor_;
  std::vector<std::string> skip_list_;
};

}  // namespace

void tree_visitor::kept_entry(int, const char*, const std::string&, const struct stat&) {}
void tree_visitor::enter_directory(int, const std::string&, const struct stat&) {}
void tree_visitor::leave_directory(int, const std::string&, const struct stat&) {}

void tree_visitor::symbolic_link(int, const char*, const std::string& path) {
  std::printf("Skip symbolic link %s\n", shown_path(path).c_str());
}

void tree_visitor::special_file(int, const char*, const std::string& path) {
  std::printf("Skip special file %s\n", shown_path(path).c_str());
}

void tree_visitor::unopenable_directory(const std::string& path) {
  std::fprintf(stderr, "Can't open %s\n", shown_path(path).c_str());
}

void tree_visitor::unexaminable_entry(const std::string& path) {
  std::printf("Unable to stat file: %s\n", shown_path(path).c_str());
}

void decrypting_visitor::file(int dir_fd, const char* name, const std::string& path,
                              const struct stat&) {
  if (decryptor_.decrypt_file_at(dir_fd, name, path) != 0) ++failures_;
}

void decrypting_visitor::unopenable_directory(const std::string& path) {
  tree_visitor::unopenable_directory(path);
  ++failures_;
}

int walk_setup_tree(const package_layout& layout, const std::string& dir, tree_visitor& visitor) {
  return tree_walker(skip_list(layout), visitor).walk(AT_FDCWD, dir.c_str(), dir);
}

int walk_tree_at(int parent_fd, const char* name, const std::string& path, tree_visitor& visitor) {
  return tree_walker({}, visitor).walk(parent_fd, name, path);
}

int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir) {
  decrypting_visitor visitor(decryptor);
  return walk_setup_tree(decryptor.layout(), dir, visitor);
}

}  // namespace fwdecrypt
