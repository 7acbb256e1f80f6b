// SPDX-License-Identifier: Apache-2.0
#include "host/interruption.h"

#include <signal.h>

#include <optional>

#include "host/held_output.h"
#include "system/signal_action.h"
#include "system/standard_streams.h"

namespace fwdecrypt {
namespace {

// What catch_interruptions() does with a signal.
enum class taking { left_alone, caught, caught_when_sent };

// The one rule. Left alone: whatever does not end a process by default, SIGKILL and SIGSTOP,
// SIGHUP and SIGPIPE (the standard streams handle them, and the run finishes), SIGXFSZ
// (ignored meanwhile, below) and the faults a process causes itself: a handler that records
// and returns would come back to the faulting instruction forever. SIGABRT is among those,
// since abort() raises it just as another process would send it. SIGTRAP and SIGSYS can be
// told apart: the kernel raises them for a breakpoint instruction or a seccomp filter, with a
// positive si_code, and then they must still end the process.
taking how_taken(int signal_number) {
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return taking::caught;
  switch (signal_number) {
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGXCPU:
    case SIGPWR:
    case SIGIO:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
      return taking::caught;
    case SIGTRAP:
    case SIGSYS:
      return taking::caught_when_sent;
    default:
      return taking::left_alone;
  }
}

volatile sig_atomic_t received = 0;
void (*last_flush_teller)(const failure&) = nullptr;
bool caught[NSIG] = {};
bool file_size_signal_ignored = false;

void record(int signal_number, siginfo_t*, void*) { received = signal_number; }

// Sent by a process (kill, sigqueue, raise: si_code at or below 0), it is an interruption.
// Raised by the kernel, it goes back to its default and comes again, to be delivered as soon as
// this handler returns. sigaction and raise are async-signal-safe.
void record_when_sent(int signal_number, siginfo_t* info, void* context) {
  if (info->si_code <= 0) return record(signal_number, info, context);
  // Inside a handler nothing can be told; a default that cannot be set leaves the signal
  // caught, and the run goes on to its own end.
  static_cast<void>(set_restarting_action(signal_number, SIG_DFL));
  ::raise(signal_number);
}

// Whether the handler went in: a signal whose action cannot be set is simply not caught.
[[nodiscard]] bool catch_at_default(int signal_number, taking how) {
  if (how == taking::left_alone || !signal_at_default(signal_number)) return false;
  return set_interrupting_action(signal_number,
                                 how == taking::caught ? record : record_when_sent) == 0;
}

// Gives the signal its default action back. The run is ending: a failure to do so leaves
// it caught, which it already was, with nothing to tell.
void release_action(int signal_number) {
  static_cast<void>(set_restarting_action(signal_number, SIG_DFL));
}

}  // namespace

void catch_interruptions() {
  hold_output_through_interruptions();
  received = 0;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    caught[signal_number] = catch_at_default(signal_number, how_taken(signal_number));
  }
  file_size_signal_ignored =
      signal_at_default(SIGXFSZ) && set_restarting_action(SIGXFSZ, SIG_IGN) == 0;
}

bool interrupted() { return received != 0; }

void tell_last_flush_failure_by(void (*tell)(const failure&)) { last_flush_teller = tell; }

// The defaults come back before the flush, so that a second signal still ends a run whose
// flush is stuck on a reader that does not read; SIGXFSZ comes back after it, so that a file
// size limit fails that flush instead of ending the run by another signal than the one that
// came.
void release_interruptions() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (caught[signal_number]) release_action(signal_number);
    caught[signal_number] = false;
  }
  // What was printed so far is kept, in a file or a pipe too, the lines held since the
  // signal came first. The run ends by the signal that came, whatever the flush says.
  end_holding();
  std::optional<failure> unwritten;
  if (received != 0) unwritten = flush_standard_output_quietly();
  if (unwritten && last_flush_teller != nullptr) last_flush_teller(*unwritten);
  if (file_size_signal_ignored) release_action(SIGXFSZ);
  file_size_signal_ignored = false;
  if (received != 0) ::raise(received);
}

}  // namespace fwdecrypt
