// SPDX-License-Identifier: Apache-2.0
// Uses only what prints nothing: the failure values and the allowed object's rule.
#include "system/failure.h"

namespace fwdecrypt {

int fixture_rule();
failure fixture_quiet() { return failure_of("kept", {}, std::to_string(fixture_rule())); }

}  // namespace fwdecrypt
