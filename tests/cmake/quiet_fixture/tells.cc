// SPDX-License-Identifier: Apache-2.0
// Prints through a helper of another room: the quiet check must name this object.
#include "system/failure.h"

namespace fwdecrypt {

void fixture_tells() { tell({stderr, failure_of("planted")}); }

}  // namespace fwdecrypt
