// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "decrypt/position_table.h"
#include "system/failure.h"
#include "system/unique_fd.h"

namespace fwdecrypt {

// The key store is one file of KEY_STORE_SIZE bytes: the key position table, then the IV
// position table. It is read only when it is a regular file reached without a symbolic
// link, owned by the effective user, closed to group and others, and of exactly that size.

// Makes the process not dumpable, so that no core dump holds the key; an exec restores the
// default for the next program. Called before anything secret is read.
void keep_key_out_of_core_dumps();

// Reads the tables, after keep_key_out_of_core_dumps(). Returns nothing, or every reason the
// key store was refused or could not be read, one line each that names the path, in the order
// found: the device tells the first, the keytool's check every one.
[[nodiscard]] std::vector<failure> read_key_store(const char* path, position_tables& out);

// Opens the key store at path and returns every protection problem; when there is none, fd
// holds it open for reading.
[[nodiscard]] std::vector<failure> open_checked_key_store(const char* path, unique_fd& fd);

// "Key store PATH is a symbolic link": the refusal of a linked key store.
failure key_store_link_problem(const char* path);

}  // namespace fwdecrypt
