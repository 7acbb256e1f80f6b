#include "host/outside_links.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <utility>

#include "decrypt/tree_walker.h"
#include "system/file_id.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// Sees the regular files a walk hands over and reports nothing else: what the device would
// say about the rest is the decryption's business, not this check's.
class file_collector : public tree_visitor {
 public:
  void symbolic_link(int, const char*, const std::string&) override {}
  void special_file(int, const char*, const std::string&) override {}
  void unopenable_directory(const std::string&) override {}
  void unexaminable_entry(const std::string&) override {}
};

// The paths to each file anywhere below the setup tree, plaintext entries included.
class path_counter : public file_collector {
 public:
  std::map<file_id, nlink_t> paths;
  void file(int, const char*, const std::string&, const struct stat& st) override {
    ++paths[file_id::of(st)];
  }
};

// The files the device's walk would decrypt, in its order.
class written_files : public file_collector {
 public:
  std::vector<std::pair<std::string, struct stat>> files;
  void file(int, const char*, const std::string& path, const struct stat& st) override {
    files.emplace_back(path, st);
  }
};

std::string outside_link_problem(const std::string& path, nlink_t links, nlink_t inside,
                                 const std::string& dir) {
  return shown_path(path) + " has " + std::to_string(links) + " links, only " +
         std::to_string(inside) + " of them inside " + shown_path(dir) +
         ": decrypting it in place would change it outside " + shown_path(dir) + " too";
}

}  // namespace

std::vector<std::string> files_linked_outside(const package_directory& package) {
  path_counter counter;
  written_files written;
  if (package.has_setup) {
    const std::string& root = package.layout.setup_root;
    walk_tree_at(AT_FDCWD, root.c_str(), root, counter);
    walk_setup_tree(package.layout, root, written);
  }
  struct stat flash;
  if (package.has_flash_image && ::lstat(package.layout.flash_image.c_str(), &flash) == 0 &&
      S_ISREG(flash.st_mode)) {
    ++counter.paths[file_id::of(flash)];
    written.files.emplace_back(package.layout.flash_image, flash);
  }
  std::vector<std::string> problems;
  std::set<file_id> named;
  for (const auto& [path, st] : written.files) {
    nlink_t inside = counter.paths[file_id::of(st)];
    if (st.st_nlink > inside && named.insert(file_id::of(st)).second) {
      problems.push_back(outside_link_problem(path, st.st_nlink, inside, package.dir));
    }
  }
  return problems;
}

}  // namespace fwdecrypt
