// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace fwdecrypt {

// Removes the entry name of the directory open as dir_fd, and everything below it when it is
// a directory, going by descriptors all the way down: no depth of the tree makes a path too
// long, and a symbolic link is removed, never followed. A directory is opened up to its
// owner (mode 0700) before its entries go, since a run that failed may have made it read-only.
// Returns 0, or -1 when something could not be removed (the rest still goes).
[[nodiscard]] int remove_tree_at(int dir_fd, const char* name);

}  // namespace fwdecrypt
