#include "decrypt/tree_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace fwdecrypt {
namespace {

struct directory_closer {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using directory_stream = std::unique_ptr<DIR, directory_closer>;

bool is_dot_or_dot_dot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The stream owns the descriptor once it exists.
directory_stream open_directory(int parent_fd, const char* name) {
  int fd = ::openat(parent_fd, name, DIRECTORY_FLAGS);
  if (fd < 0) return nullptr;
  directory_stream stream(::fdopendir(fd));
  if (!stream) ::close(fd);
  return stream;
}

class tree_walker {
 public:
  tree_walker(const package_layout& layout, const file_action& action)
      : action_(action), skip_list_(skip_list(layout)) {}

  int walk(int parent_fd, const char* name, const std::string& dir) {
    directory_stream stream = open_directory(parent_fd, name);
    if (!stream) {
      std::fprintf(stderr, "Can't open %s\n", dir.c_str());
      return -1;
    }
    int dir_fd = ::dirfd(stream.get());
    // A read error ends the listing just as its end does.
    while (const dirent* entry = ::readdir(stream.get())) {
      if (!is_dot_or_dot_dot(entry->d_name)) {
        visit(dir_fd, entry->d_name, dir + "/" + entry->d_name);
      }
    }
    return 0;
  }

 private:
  void visit(int dir_fd, const char* name, const std::string& path) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      std::printf("Unable to stat file: %s\n", path.c_str());
      return;
    }
    if (std::find(skip_list_.begin(), skip_list_.end(), path) != skip_list_.end()) return;
    if (S_ISDIR(st.st_mode)) {
      walk(dir_fd, name, path);
    } else if (S_ISLNK(st.st_mode)) {
      std::printf("Skip symbolic link %s\n", path.c_str());
    } else if (!S_ISREG(st.st_mode)) {
      std::printf("Skip special file %s\n", path.c_str());
    } else {
      action_(dir_fd, name, path);
    }
  }

  const file_action& action_;
  std::vector<std::string> skip_list_;
};

}  // namespace

int walk_setup_tree(const package_layout& layout, const std::string& dir,
                    const file_action& action) {
  return tree_walker(layout, action).walk(AT_FDCWD, dir.c_str(), dir);
}

int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir) {
  return walk_setup_tree(decryptor.layout(), dir,
                         [&decryptor](int dir_fd, const char* name, const std::string& path) {
                           decryptor.decrypt_file_at(dir_fd, name, path);
                         });
}

}  // namespace fwdecrypt
