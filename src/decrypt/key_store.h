#pragma once

#include <string>
#include <vector>

#include "decrypt/position_table.h"

namespace fwdecrypt {

// The key store is one file of KEY_STORE_SIZE bytes: the key position table, then the IV
// position table. It is read only when it is a regular file reached without a symbolic
// link, owned by the effective user, closed to group and others, and of exactly that size.

// Makes the process not dumpable, so that no core dump holds the key; an exec restores the
// default for the next program. Called before anything secret is read.
void keep_key_out_of_core_dumps();

// Reads the tables, after keep_key_out_of_core_dumps(). Returns 0, or -1 after one line on standard
// error naming the path and the reason.
int read_key_store(const char* path, position_tables& out);

// Every protection problem of the key store, one line each (empty when it may be read).
std::vector<std::string> key_store_protection_problems(const char* path);

// Writes the tables atomically with mode 0600: a temporary file in the same directory,
// flushed to the device, then renamed over path. Returns 0, or -1 after a message on
// standard error; nothing is left behind on failure.
int write_key_store(const char* path, const position_tables& tables);

}  // namespace fwdecrypt
