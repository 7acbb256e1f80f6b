// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <compare>

namespace fwdecrypt {

// Which file an entry or a descriptor is, whatever path leads to it: the device it lies on
// and its inode there.
struct file_id {
  dev_t device = 0;
  ino_t inode = 0;

  static file_id of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  friend auto operator<=>(const file_id&, const file_id&) = default;
};

}  // namespace fwdecrypt
