// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "system/failure.h"

namespace fwdecrypt {

// The device's page size: its ramdisk (tmpfs) gives every file whole pages.
inline constexpr off_t DEVICE_PAGE_SIZE = 4096;

// What a device can take, as verify judges a package and encrypt judges its source: a 32-bit
// device maps no file of 2 GiB or more, and its 2 GiB ramdisk holds no larger package.
// Returns why a file of size bytes cannot be mapped ("2 GiB or more, ..."), words for the
// caller to put after the file's path, or nothing.
[[nodiscard]] std::optional<failure> file_size_problem(off_t size);

// The ramdisk a package will need, counted file by file as they are stored, each in whole
// pages: the up-front check counts encrypt's source this way, the build again as it writes
// (a file may grow in between), and verify a package as it lies.
class package_size_tally {
 public:
  // Counts a file of size bytes that goes into the package encrypted but for its last kept
  // bytes, or as it is. Returns why the file cannot be taken, naming path, or nothing.
  [[nodiscard]] std::optional<failure> add_file(const std::string& path, off_t size, bool encrypted,
                                                off_t kept = 0);
  // Why the package counted so far cannot be taken ("would need N bytes of the ramdisk ..."),
  // words for the caller to put after the package's path, or nothing.
  [[nodiscard]] std::optional<failure> ramdisk_problem() const;
  // The same, after the path of the package's directory dir.
  [[nodiscard]] std::optional<failure> package_problem(const std::string& dir) const;

 private:
  off_t ramdisk_bytes_ = 0;
};

}  // namespace fwdecrypt
