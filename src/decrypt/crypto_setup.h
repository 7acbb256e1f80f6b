// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "system/failure.h"

namespace fwdecrypt {

// Loads the library's error texts and its default configuration file (a missing file is
// fine). Errors that an unusable configuration file leaves queued stay queued, so that
// they head the first crypto failure report. A static build reads no configuration file.
// Call it before any other use of the library: the first call decides. Returns 0, or -1 when
// the library could not make its own state (its report, if any, on its error queue): nothing
// of it may be used then.
[[nodiscard]] int crypto_begin();

// Why crypto_begin() failed: the library's report on its error queue, or a line of the
// tool's own when the library queued nothing or cannot print it.
[[nodiscard]] failure crypto_start_failure();

// The library releases its own state at exit; nothing to undo before the handoff.
void crypto_end();

}  // namespace fwdecrypt
