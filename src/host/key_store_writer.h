#pragma once

#include "decrypt/position_table.h"

namespace fwdecrypt {

// Writes the tables atomically with mode 0600: a temporary file in the same directory,
// flushed to the device, then renamed over path. Returns 0, or -1 after a message on
// standard error; nothing is left behind on failure.
int write_key_store(const char* path, const position_tables& tables);

}  // namespace fwdecrypt
