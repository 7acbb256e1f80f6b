// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace fwdecrypt {

// What every engineers' command does around its run: the three standard descriptors open,
// a reader that went away told as a failed write rather than a signal, and memory running
// out a failure like any other ("Out of memory", status 1). By then the run has taken away
// what it made: a temporary it had not named yet goes with the process.
[[nodiscard]] int run_command(int argc, char** argv, int (*run)(int argc, char** argv));

}  // namespace fwdecrypt
