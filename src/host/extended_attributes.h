// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

namespace fwdecrypt {

// The device decrypts in place, so a file keeps its extended attributes there: its ACLs
// (system.posix_acl_access, and a directory's system.posix_acl_default), user.* and
// security.* ones. A copy keeps them the same way, except security.capability where the copy
// has another owner than the source (source_status and copy_status tell), by the rule that
// keeps a set-user-ID bit only for the same owner. Call it after the mode is set: an ACL
// then gives the copy the source's group bits (its mask) and entries, where a mode alone
// would make the mask the group's permission. Returns 0, or -1 (errno tells why): a
// source's attribute that cannot be read or set on the copy fails the copy; a source whose
// file system has none has nothing to keep.
[[nodiscard]] int copy_extended_attributes(int source_fd, const struct stat& source_status,
                                           int copy_fd, const struct stat& copy_status);

}  // namespace fwdecrypt
