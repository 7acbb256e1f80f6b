#include "host/package_decryption.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "decrypt/file_decryptor.h"
#include "decrypt/tree_walker.h"
#include "host/interruption.h"
#include "host/opened_file.h"
#include "host/outside_links.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

class checked_decryption : public decrypting_visitor, public write_check {
 public:
  checked_decryption(file_decryptor& decryptor, const package_directory& package,
                     const package_links& links)
      : decrypting_visitor(decryptor), package_(package), links_(links) {
    decryptor.set_write_check(this);
  }

  // A file once begun is decrypted to its end: one left half plaintext would pass the next
  // run's padding check (its last block still ciphertext) and be decrypted twice. An
  // interruption only keeps the files after it as they are.
  void file(int dir_fd, const char* name, const std::string& path, const struct stat& st) override {
    if (interrupted()) return;
    seen_ = st;
    decrypting_visitor::file(dir_fd, name, path, st);
  }

  void flash_image(const std::string& path) override {
    if (interrupted()) return;
    seen_ = package_.flash_image_status;
    int before = failures();
    decrypting_visitor::flash_image(path);
    if (failures() == before) return;
    std::string too_short = flash_trailer_problem(package_.layout, seen_.st_size);
    std::string other = flash_made_for_other_kind(package_.layout, seen_.st_size);
    if (!too_short.empty()) {
      std::printf("%s %s\n", shown_path(path).c_str(), too_short.c_str());
    } else if (!other.empty()) {
      std::printf("%s: %s\n", shown_path(path).c_str(), other.c_str());
    }
  }

  int before_writing(int fd, const std::string& path) override {
    struct stat now;
    std::string problem = opened_file_problem(fd, path, seen_, now);
    if (problem.empty()) problem = links_.outside_problem(path, now);
    if (problem.empty()) return 0;
    std::printf("%s\n", problem.c_str());
    return -1;
  }

 private:
  const package_directory& package_;
  const package_links& links_;
  struct stat seen_ {};
};

}  // namespace

int decrypt_package(const package_directory& package, const package_links& links,
                    const key_material& key) {
  file_decryptor decryptor(key, package.layout);
  decryptor.guard_overwrites();  // an engineer's disk may be XFS or btrfs
  checked_decryption decryption(decryptor, package, links);
  walk_package(package, decryption);
  return decryption.failures();
}

}  // namespace fwdecrypt
