// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "system/failure.h"

namespace fwdecrypt {

// Reads of bytes a file must hold: its size was known before the read, so a file that ends
// first has changed or lied about its size, and fails as a failed call does.

// Where such a read begins: at the descriptor's own offset, which it moves on past the bytes
// read, or at a given offset, which leaves the descriptor's offset as it is.
inline constexpr std::optional<off_t> CURRENT_OFFSET = std::nullopt;

// Fills buffer with size bytes of fd from offset (CURRENT_OFFSET: fd's own), retrying
// interrupted and short reads. Returns nothing once it is read, or the failure that names
// path: a failed call's "Read file fail PATH (ERRNO:TEXT)", or, for a file that ended first,
// "Read file fail PATH (shorter than its size)", which is no call's (a caller may word either
// its own way).
[[nodiscard]] std::optional<failure> read_exactly(int fd, const std::string& path, void* buffer,
                                                  std::size_t size, std::optional<off_t> offset);

}  // namespace fwdecrypt
