#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/package_directory.h"
#include "system/file_id.h"

namespace fwdecrypt {

// The paths to each file inside a package (a copy made with `cp -al` shares its files with
// the original), counted by one walk, plaintext entries included, with the files that
// decrypting the package in place would write, in the device's order.
class package_links {
 public:
  explicit package_links(const package_directory& package);

  // Why decrypting the file with status st (at path) in place would change it outside the
  // package too, or "". Files the device leaves alone may be linked from anywhere.
  std::string outside_problem(const std::string& path, const struct stat& st) const;

  // outside_problem() of every file the device would write, once each, by the first path the
  // walk met; empty when there is none.
  std::vector<std::string> problems() const;

 private:
  std::string dir_;
  std::map<file_id, nlink_t> paths_;
  std::vector<std::pair<std::string, struct stat>> written_;
};

}  // namespace fwdecrypt
