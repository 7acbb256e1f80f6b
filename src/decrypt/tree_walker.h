#pragma once

#include <sys/stat.h>

#include <string>

#include "decrypt/file_decryptor.h"
#include "decrypt/package_layout.h"

namespace fwdecrypt {

// What a walk of the setup tree meets, by the device's rules. Each entry comes with the
// directory it lies in (open as dir_fd), its name there and its joined path, which only
// ever serves messages. The defaults report what the device reports and do nothing more.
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
  virtual void unexaminable_entry(const std::string& path);
};

// Walks the tree below dir depth-first, in the order the listings give. The walk goes by
// descriptors and never follows a symbolic link, not even for dir itself. Returns 0 once
// dir has been read to its end, -1 if it cannot be opened.
int walk_setup_tree(const package_layout& layout, const std::string& dir, tree_visitor& visitor);

// The same walk with no plaintext entries, of the directory name inside the open directory
// parent_fd (path names it for messages): every regular file is handed to file(). What a
// plaintext entry holds is walked this way, from the descriptor of the directory it lies in,
// so that a directory swapped for a link above it during the run cannot lead elsewhere.
int walk_tree_at(int parent_fd, const char* name, const std::string& path, tree_visitor& visitor);

// Decrypts every file it is handed, and counts what failed: files, and directories the
// walk could not enter.
class decrypting_visitor : public tree_visitor {
 public:
  explicit decrypting_visitor(file_decryptor& decryptor) : decryptor_(decryptor) {}
  void file(int dir_fd, const char* name, const std::string& path, const struct stat&) override;
  void unopenable_directory(const std::string& path) override;
  int failures() const { return failures_; }

 private:
  file_decryptor& decryptor_;
  int failures_ = 0;
};

// The device's walk: decrypts every file it is handed.
int decrypt_setup_tree(file_decryptor& decryptor, const std::string& dir);

}  // namespace fwdecrypt
