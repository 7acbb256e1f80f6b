// SPDX-License-Identifier: Apache-2.0
// Prints through a helper of its own room, which prints through another's: named too.
namespace fwdecrypt {

void fixture_tells();
void fixture_calls_teller() { fixture_tells(); }

}  // namespace fwdecrypt
