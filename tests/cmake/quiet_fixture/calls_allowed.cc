// SPDX-License-Identifier: Apache-2.0
// Prints through a function of an object that is allowed to print.
namespace fwdecrypt {

void fixture_says();

void fixture_calls_allowed() { fixture_says(); }

}  // namespace fwdecrypt
