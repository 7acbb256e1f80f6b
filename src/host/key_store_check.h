// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "decrypt/key_material.h"
#include "decrypt/position_table.h"
#include "system/failure.h"

namespace fwdecrypt {

// The engineers' tools use a key store only when it is well formed. The device accepts more
// (a position listed twice or not at all still gives a key), but such a store holds no key
// anyone provisioned on purpose, and a package made under it would match only devices that
// carry the same damage.

// A path of "-" is standard input and "/dev/fd/N" descriptor N: a key store handed through a
// pipe is read from it, its size and tables checked; the mode, owner and link checks are a
// file's. A refusal of a link or a loose file says how to make one that is accepted.

// Reads the key store at path into tables and lists every problem of its two tables, one
// line each. Returns every reason it is refused or cannot be read, one line each, then, for a
// refused link or loose file, how to make one that is accepted (a refused key store is not
// read); none when it was read.
[[nodiscard]] std::vector<failure> examine_key_store(const char* path, position_tables& tables,
                                                     std::vector<failure>& problems);

// The key and IV of the key store at path, when it is well formed. Returns why it is not,
// one line each: what examine_key_store returns, or each problem of its tables.
[[nodiscard]] std::vector<failure> well_formed_key_material(const char* path, key_material& out);

// As above; read tells whether the key store was read, its tables then judged: refused or
// unreadable, it was not, and a store that was read but is not well formed is no refusal.
[[nodiscard]] std::vector<failure> well_formed_key_material(const char* path, key_material& out,
                                                            bool& read);

// Whether a new key store may take path: when nothing is there (older false), or an older key
// store (older true), a file the device would read as one. Anything else is refused: a regular
// file of any other kind may be someone's notes; a directory, device node, FIFO or link is no
// key store. Returns the refusal, with every reason; none where path may be taken.
[[nodiscard]] std::vector<failure> replaceable_key_store(const char* path, bool& older);

}  // namespace fwdecrypt
