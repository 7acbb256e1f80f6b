// SPDX-License-Identifier: Apache-2.0
#include "decrypt/tree_walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "system/directory_stream.h"

namespace fwdecrypt {

class tree_walker {
 public:
  tree_walker(std::vector<std::string> skip_list, tree_visitor& visitor,
              plaintext_entries plaintext)
      : visitor_(visitor), skip_list_(std::move(skip_list)), plaintext_(plaintext) {}

  // Walks the directory name of parent_fd, whose path path_ holds.
  [[nodiscard]] int walk(int parent_fd, const char* name) {
    directory_stream stream = open_directory_at(parent_fd, name, O_NOFOLLOW);
    struct stat st;
    if (!stream || ::fstat(::dirfd(stream.get()), &st) != 0) {
      visitor_.unopenable_directory(path_);
      return -1;
    }
    if (!visitor_.enters(path_, st)) return 0;
    int dir_fd = ::dirfd(stream.get());
    visitor_.enter_directory(dir_fd, path_, st);
    const std::size_t dir_size = path_.size();
    int read_error = 0;
    while (const dirent* entry = next_entry(stream.get(), read_error)) {
      visit_entry(dir_fd, entry->d_name, dir_size);
    }
    // A listing cut short is never read again: what it did not give stays as it is.
    if (read_error != 0) visitor_.unreadable_directory(path_, read_error);
    visitor_.leave_directory(dir_fd, path_, st);
    return read_error != 0 ? -1 : 0;
  }

  [[nodiscard]] int walk_from(const std::string& dir) {
    path_ = dir;
    return walk(AT_FDCWD, dir.c_str());
  }

 private:
  // The entry name of the directory whose path is path_'s first dir_size characters. A
  // failed allocation is the visitor's to tell; the walk goes on with the next entry.
  void visit_entry(int dir_fd, const char* name, std::size_t dir_size) {
    try {
      path_.append("/").append(name);
      visit(dir_fd, name, path_);
    } catch (const std::bad_alloc&) {
      path_.resize(dir_size);
      visitor_.memory_short(path_, name);
    }
    path_.resize(dir_size);
  }

  void visit(int dir_fd, const char* name, const std::string& path) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      visitor_.unexaminable_entry(path);
    } else if (std::find(skip_list_.begin(), skip_list_.end(), path) != skip_list_.end()) {
      // Whole path strings were compared, so a file deeper in the tree with the same name as a
      // listed one does not come here.
      kept_entry(dir_fd, name, path, st);
    } else {
      hand_over(dir_fd, name, path, st);
    }
  }

  // An entry of the tree, by its type.
  void hand_over(int dir_fd, const char* name, const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      // One that cannot be opened or read has gone to its visitor's call; the walk goes on.
      static_cast<void>(walk(dir_fd, name));
    } else if (S_ISLNK(st.st_mode)) {
      visitor_.symbolic_link(dir_fd, name, path);
    } else if (!S_ISREG(st.st_mode)) {
      visitor_.special_file(dir_fd, name, path);
    } else {
      visitor_.file(dir_fd, name, path, st);
    }
  }

  // What a plaintext entry holds is walked from the descriptor of the directory it lies in,
  // so that a directory swapped for a link above it during the run cannot lead elsewhere.
  void kept_entry(int dir_fd, const char* name, const std::string& path, const struct stat& st) {
    if (plaintext_ == plaintext_entries::kept) {
      visitor_.kept_entry(dir_fd, name, path, st);
      return;
    }
    // The flag stays set through the whole recursion below the entry, so the visitor sees it for
    // everything inside as well.
    visitor_.inside_plaintext_entry_ = true;
    hand_over(dir_fd, name, path, st);
    visitor_.inside_plaintext_entry_ = false;
  }

  tree_visitor& visitor_;
  // The path of the entry being visited, grown and cut back as the walk goes down and up:
  // one string, so that memory grows with the depth, not with its square. What the visitor
  // is handed is valid for that call only.
  std::string path_;
  std::vector<std::string> skip_list_;
  plaintext_entries plaintext_;
};

void tree_visitor::kept_entry(int, const char*, const std::string&, const struct stat&) {}
void tree_visitor::enter_directory(int, const std::string&, const struct stat&) {}
void tree_visitor::leave_directory(int, const std::string&, const struct stat&) {}
bool tree_visitor::enters(const std::string&, const struct stat&) { return true; }
void tree_visitor::flash_image(const std::string&) {}

void tree_visitor::symbolic_link(int, const char*, const std::string&) {}
void tree_visitor::special_file(int, const char*, const std::string&) {}
void tree_visitor::unopenable_directory(const std::string&) {}
void tree_visitor::unreadable_directory(const std::string&, int) {}
void tree_visitor::unexaminable_entry(const std::string&) {}
void tree_visitor::memory_short(const std::string&, const char*) { throw; }

int walk_setup_tree(const package_layout& layout, const std::string& dir, tree_visitor& visitor,
                    plaintext_entries plaintext) {
  return tree_walker(skip_list(layout), visitor, plaintext).walk_from(dir);
}

void walk_package(const package_layout& layout, tree_visitor& visitor, plaintext_entries plaintext,
                  package_parts parts) {
  // A setup root that cannot be opened is the visitor's unopenable_directory(), told there.
  if (parts.setup)
    static_cast<void>(walk_setup_tree(layout, layout.setup_root, visitor, plaintext));
  // Handed over even when the setup root could not be opened.
  if (parts.flash_image) visitor.flash_image(layout.flash_image);
}

}  // namespace fwdecrypt
