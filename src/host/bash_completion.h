// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "host/command_line.h"

namespace fwdecrypt {

// What a tool's operands name, for the shell to offer.
enum class operand_kind { directories, files };

// The bash completion script of a tool, made from the same tables as its --help: its
// commands, each command's options (an option's value is a file), --help and --version.
std::string bash_completion(const tool_rules& tool, operand_kind operands);

}  // namespace fwdecrypt
