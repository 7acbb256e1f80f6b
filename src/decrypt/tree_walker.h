// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <string>

#include "decrypt/package_layout.h"

namespace fwdecrypt {

class tree_walker;

// What a walk of the setup tree meets, by the device's rules. Each entry comes with the
// directory it lies in (open as dir_fd), its name there and its joined path, which only
// ever serves messages; the path is the walk's own, valid during the call (a visitor that
// keeps it keeps a copy). The defaults do nothing: what is told of an entry is each visitor's.
class tree_visitor {
 public:
  virtual ~tree_visitor() = default;

  // A regular file that the device decrypts.
  virtual void file(int dir_fd, const char* name, const std::string& path,
                    const struct stat& st) = 0;
  // One of the setup root's plaintext top-level entries, of any type: left as it is.
  virtual void kept_entry(int dir_fd, const char* name, const std::string& path,
                          const struct stat& st);
  // A directory, before and after its entries. dir_fd is the directory itself.
  virtual void enter_directory(int dir_fd, const std::string& path, const struct stat& st);
  virtual void leave_directory(int dir_fd, const std::string& path, const struct stat& st);
  virtual void symbolic_link(int dir_fd, const char* name, const std::string& path);
  virtual void special_file(int dir_fd, const char* name, const std::string& path);
  virtual void unopenable_directory(const std::string& path);
  // A directory whose listing failed (error: the read's errno) after the entries it gave;
  // leave_directory() follows.
  virtual void unreadable_directory(const std::string& path, int error);
  virtual void unexaminable_entry(const std::string& path);
  // Memory ran out for the entry name of the directory dir (its path not made, perhaps)
  // before it was changed; called from the handler of std::bad_alloc. By default the
  // exception goes on up: a run that must stop whole stops.
  virtual void memory_short(const std::string& dir, const char* name);
  // Whether to go into the directory just opened (st its status); the device goes into each.
  virtual bool enters(const std::string& path, const struct stat& st);
  // The package's flash image, after the setup tree. The walk does not examine it: the
  // device opens it by its path, and each caller checks what it opens.
  virtual void flash_image(const std::string& path);

 protected:
  // While a walk that goes into the plaintext entries is at one of them or inside it.
  bool inside_plaintext_entry() const { return inside_plaintext_entry_; }

 private:
  friend class tree_walker;
  bool inside_plaintext_entry_ = false;
};

// What a walk does with the setup root's plaintext top-level entries: hands each to
// kept_entry() as the device does, or hands each, and all that those that are directories
// hold, to the visitor's other calls, as any entry, while inside_plaintext_entry() says so.
enum class plaintext_entries { kept, walked };

// Which parts of a package are there to walk.
struct package_parts {
  bool setup = true;
  bool flash_image = true;
};

// The walk over a whole package in the device's order: the setup tree, then the flash image.
void walk_package(const package_layout& layout, tree_visitor& visitor,
                  plaintext_entries plaintext = plaintext_entries::kept, package_parts parts = {});

// Walks the tree below dir depth-first, in the order the listings give. The walk goes by
// descriptors and never follows a symbolic link, not even for dir itself. Returns 0 once
// dir has been read to its end, -1 if it cannot be opened or read to its end.
[[nodiscard]] int walk_setup_tree(const package_layout& layout, const std::string& dir,
                                  tree_visitor& visitor,
                                  plaintext_entries plaintext = plaintext_entries::kept);

}  // namespace fwdecrypt
