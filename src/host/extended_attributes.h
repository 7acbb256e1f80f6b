// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace fwdecrypt {

// Whether an attribute of this name is one the device keeps, in place, and so a copy keeps:
// the ACLs (system.posix_acl_access, and a directory's system.posix_acl_default), user.* and
// security.* ones. Others belong to the file system the source lies on (btrfs.compression,
// system.nfs4_acl) or to its administrator (trusted.*), and another file system may not take
// them at all.
[[nodiscard]] bool kept_attribute(std::string_view name);

// What became of a copy: done, or which side's call failed (errno tells why).
enum class attributes_copy { done, read_failed, set_failed };

// Gives the copy the source's kept attributes, and no ACL the source lacks: one inherited
// from a default ACL above the copy goes. security.capability is left out where the copy has
// another owner than the source (source_status and copy_status tell), by the rule that keeps
// a set-user-ID bit only for the same owner, and where rewritten says the copy's bytes are
// the source's decrypted or encrypted: the device's truncate of a file it decrypts takes the
// capability away, and a ciphertext's capability is one no decrypted file ends with. Call it
// after the mode is set: an ACL then gives the copy the source's group bits (its mask) and
// entries, where a mode alone would make the mask the group's permission. A source whose file
// system has no attributes has nothing to keep.
[[nodiscard]] attributes_copy copy_extended_attributes(int source_fd,
                                                       const struct stat& source_status,
                                                       int copy_fd, const struct stat& copy_status,
                                                       bool rewritten);

}  // namespace fwdecrypt
