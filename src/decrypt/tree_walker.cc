#include "decrypt/tree_walker.h"

#include <dirent.h>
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

class tree_walker {
 public:
  explicit tree_walker(file_decryptor& decryptor)
      : decryptor_(decryptor), skip_list_(skip_list(decryptor.layout())) {}

  int walk(const std::string& dir) {
    directory_stream stream(::opendir(dir.c_str()));
    if (!stream) {
      std::fprintf(stderr, "Can't open %s\n", dir.c_str());
      return -1;
    }
    // A read error ends the listing just as its end does.
    while (const dirent* entry = ::readdir(stream.get())) {
      if (!is_dot_or_dot_dot(entry->d_name)) visit(dir + "/" + entry->d_name);
    }
    return 0;
  }

 private:
  void visit(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      std::printf("Unable to stat file: %s\n", path.c_str());
      return;
    }
    if (std::find(skip_list_.begin(), skip_list_.end(), path) != skip_list_.end()) return;
    if (S_ISDIR(st.st_mode)) {
      walk(path);
    } else if (S_ISLNK(st.st_mode)) {
      std::printf("Skip symbolic link %s\n", path.c_str());
    } else if (!S_ISREG(st.st_mode)) {
      std::printf("Skip special file %s\n", path.c_str());
    } else {
      decryptor_.decrypt_file_in_place(path);
    }
  }

  file_decryptor& decryptor_;
  std::vector<std::string> skip_list_;
};

}  // namespace

int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir) {
  return tree_walker(decryptor).walk(dir);
}

}  // namespace fwdecrypt
