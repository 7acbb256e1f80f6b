// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace fwdecrypt {

// The call rename_directory_exclusively makes first, where a test puts another answer in its
// place: renameat2(RENAME_NOREPLACE) between two paths.
using rename_noreplace_call = int (*)(const char* from, const char* to);
[[nodiscard]] int rename_noreplace(const char* from, const char* to);

// Renames the directory from to to, which must not exist, never replacing anything that is
// there by then. Where the file system refuses RENAME_NOREPLACE (FUSE and NFS answer EINVAL,
// a kernel without renameat2 ENOSYS), to is made first as an empty directory, which fails
// should anything be there, and from is renamed over it: a directory given the name meanwhile
// that is not empty stops the rename. Until the rename, a reader may find to empty; a kill in
// that moment leaves it so. Returns 0, or -1 (errno tells why) with to as it was; but where
// the placeholder could not be removed again (an append-only directory refuses it), to is left
// an empty directory, and placeholder_error is why (an errno; 0 otherwise).
[[nodiscard]] int rename_directory_exclusively(const char* from, const char* to,
                                               int& placeholder_error,
                                               rename_noreplace_call first = rename_noreplace);

}  // namespace fwdecrypt
