// SPDX-License-Identifier: Apache-2.0
// Prints through the C library's warning functions, which write standard error as fprintf
// does: named too.
#include <err.h>

namespace fwdecrypt {

void fixture_warns() { ::warnx("planted"); }

}  // namespace fwdecrypt
