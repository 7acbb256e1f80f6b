// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/command_line.h"

namespace fwdecrypt {

inline constexpr int PACKAGE_OK = COMMAND_LINE_OK;
inline constexpr int PACKAGE_FAILED = 1;  // a file failed or would fail, or input was refused
inline constexpr int PACKAGE_USAGE = COMMAND_LINE_USAGE;

// fwdecrypt-package: encrypt, verify and decrypt packages by the device's own rules.
[[nodiscard]] int run_package_tool(int argc, char** argv);

// Its commands and options, as --help and the bash completion show them.
const tool_rules& package_tool_rules();

}  // namespace fwdecrypt
