#pragma once

#include <sys/types.h>

#include <string>

namespace fwdecrypt {

// What a device can take, as verify judges a package and encrypt judges its source: a 32-bit
// device maps no file of 2 GiB or more, and its 2 GiB ramdisk holds no larger package. Each
// returns why a file or a whole package of size bytes cannot be taken, or "".
std::string file_size_problem(off_t size);
std::string package_size_problem(off_t size);

// The sizes a package made by encrypt will have, counted file by file as they are written:
// the up-front check counts its source this way, and the build again as it writes, since a
// file may grow in between.
class package_size_tally {
 public:
  // Counts a file of size bytes that goes into the package encrypted but for its last kept
  // bytes, or as it is. Returns why the file cannot be taken, naming path, or "".
  std::string add_file(const std::string& path, off_t size, bool encrypted, off_t kept = 0);
  // Why the package counted so far, made of dir, cannot be taken, or "".
  std::string package_problem(const std::string& dir) const;

 private:
  off_t bytes_ = 0;
};

}  // namespace fwdecrypt
