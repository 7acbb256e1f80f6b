// SPDX-License-Identifier: Apache-2.0
// A command's own words, allowed to print; what it defines beside them is judged by its use.
#include <cstdio>

namespace fwdecrypt {

void fixture_says() { std::puts("said"); }
int fixture_rule() { return 1; }

}  // namespace fwdecrypt
