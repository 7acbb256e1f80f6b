// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decrypt/position_table.h"
#include "system/failure.h"

namespace fwdecrypt {

// Builds the table for a hex text of row_size characters (either case). Returns nothing, or
// what is wrong with the text ("has N characters, not M"), words for the caller to put after
// the text's name.
[[nodiscard]] std::optional<failure> fill_table_from_text(table_view table, std::string_view text);

// Everything wrong with a provisioned table, one line each; empty when well formed.
// name is "key" or "IV".
[[nodiscard]] std::vector<failure> table_problems(table_view table, const char* name);

}  // namespace fwdecrypt
