// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/command_line.h"

namespace fwdecrypt {

inline constexpr int KEYTOOL_OK = COMMAND_LINE_OK;
inline constexpr int KEYTOOL_FAILED = 1;  // malformed input, refused or ill-formed key store
inline constexpr int KEYTOOL_USAGE = COMMAND_LINE_USAGE;

// fwdecrypt-keytool: create, check and fingerprint key stores. "create" reads the key and
// IV from the descriptor input_fd (standard input), never from the command line, which the
// process list shows.
[[nodiscard]] int run_keytool(int argc, char** argv, int input_fd);

// Its commands, as --help and the bash completion show them.
const tool_rules& keytool_rules();

}  // namespace fwdecrypt
