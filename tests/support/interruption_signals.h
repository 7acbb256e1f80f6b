// SPDX-License-Identifier: Apache-2.0
// The signals the host tools take as an interruption, one row for each kind, so that the unit
// tests and the end-to-end tests try the same ones.
#pragma once

#include <string>
#include <vector>

namespace fwdecrypt::test {

struct signal_row {
  int number;
  std::string name;
};

// The standard signals that interrupt a run, SIGTRAP and SIGSYS as another process sends them,
// and the first, a middle and the last real-time signal, whose numbers glibc sets at run time.
// Those this process cannot catch are left out and named, with the reason, in left_out:
// qemu-user keeps some real-time signals for itself (their sigaction fails, or it succeeds
// and the signal cannot be sent).
std::vector<signal_row> catchable_interruption_signals(std::string& left_out);

}  // namespace fwdecrypt::test
