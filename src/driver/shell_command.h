// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace fwdecrypt {

// Runs command with "/bin/sh -c" and waits for it to end, as system() does: SIGINT and SIGQUIT
// ignored and SIGCHLD blocked meanwhile, each as it was again afterwards and in the shell,
// a wait that an interrupting signal does not cut short. Its status tells nothing the run
// could act on; nothing is printed, whatever fails.
//
// By fork and execl rather than system(): glibc's system() starts the shell through clone3
// and falls back to clone only where clone3 is unknown (ENOSYS), so where a container's
// seccomp profile refuses clone3 with EPERM, every command would fail without a word.
void run_ignoring_status(const std::string& command);

}  // namespace fwdecrypt
