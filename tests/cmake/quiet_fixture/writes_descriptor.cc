// SPDX-License-Identifier: Apache-2.0
// Writes to standard error by its descriptor, which names no printing symbol: the source tells.
#include <unistd.h>

#include "system/full_io.h"

namespace fwdecrypt {

int fixture_writes() { return write_full(STDERR_FILENO, "x\n", 2); }

}  // namespace fwdecrypt
