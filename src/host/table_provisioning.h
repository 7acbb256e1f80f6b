// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "decrypt/position_table.h"

namespace fwdecrypt {

// Builds the table for a hex text of row_size characters (either case). Returns an empty
// string on success, otherwise what is wrong with the text.
std::string fill_table_from_text(table_view table, std::string_view text);

// Everything wrong with a provisioned table, one line each; empty when well formed.
// name is "key" or "IV".
std::vector<std::string> table_problems(table_view table, const char* name);

}  // namespace fwdecrypt
