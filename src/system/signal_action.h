// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <signal.h>

namespace fwdecrypt {

// Whether the signal is still at its default action: one set by whoever started the process
// (an ignored SIGHUP under nohup, say) is theirs to keep.
bool signal_at_default(int signal_number);

// Sets the signal's action to handler (a function, SIG_IGN or SIG_DFL), with no further
// signals blocked while it runs. Interrupted system calls go on: the run itself decides where
// to stop. Returns 0, or -1 when the signal cannot be given that action (qemu-user keeps
// some real-time signals for itself).
[[nodiscard]] int set_restarting_action(int signal_number, void (*handler)(int));

// Sets a handler that is told who sent the signal, or why the kernel raised it. A system call
// that waits when it comes fails with EINTR instead of going on: a write to a pipe that nobody
// reads must not hold off the run's reaction to the signal. Returns as above.
[[nodiscard]] int set_interrupting_action(int signal_number,
                                          void (*handler)(int, siginfo_t*, void*));

}  // namespace fwdecrypt
