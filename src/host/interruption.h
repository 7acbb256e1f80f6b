// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <exception>

#include "system/failure.h"

namespace fwdecrypt {

// A run that writes under a temporary name must not leave it behind when a signal stops it.
// While the signals are caught, the handler only records which one came; the run checks
// interrupted() between steps, removes what it made, and then release_interruptions() ends
// the process by that signal, as if it had never been caught, so that a calling shell loop
// or make stops as it would for any program.
//
// Caught: every signal whose default action ends the process and that can be caught, except
// SIGHUP and SIGPIPE, which keep the handling the standard streams give them (the run
// finishes), and the faults a process causes itself (SIGTRAP and SIGSYS only when the kernel
// raised them); how_taken() in interruption.cc is that rule, the one list of them. SIGXFSZ is
// ignored meanwhile, so that a file-size limit fails the write that crosses it (EFBIG) instead
// of ending the run before it can clean up.

// A system call that waits when one comes fails with EINTR rather than going on: the whole
// reads and writes of files try again (system/full_io.h), while a write of standard output to
// a pipe that nobody reads gives up, so that a stalled log reader cannot hold the run, and its
// temporary, until it is killed.

// Catches those signals where they are at their default action; ignored ones stay ignored
// (a background job's SIGINT, for example).
void catch_interruptions();

// Whether a caught signal has come since catch_interruptions().
bool interrupted();

// Puts the caught signals back to their default action; when one came meanwhile, flushes
// standard output and raises the signal again, and the process ends by it.
void release_interruptions();

// How release_interruptions tells a failed flush of standard output before the process ends
// by its signal: the command's writer, set once; untold until then.
void tell_last_flush_failure_by(void (*tell)(const failure&));

// catch_interruptions() for as long as it lives, then release_interruptions(), so that no
// path out of a run forgets the release: what the run made is taken away within the scope,
// and a signal that came ends the process as the scope ends. Left by an exception (memory ran
// out), it leaves the signals caught: the run is ending anyway, by its own words and status.
class interruption_scope {
 public:
  interruption_scope() : exceptions_(std::uncaught_exceptions()) { catch_interruptions(); }
  ~interruption_scope() {
    if (std::uncaught_exceptions() == exceptions_) release_interruptions();
  }
  interruption_scope(const interruption_scope&) = delete;
  interruption_scope& operator=(const interruption_scope&) = delete;

 private:
  int exceptions_;
};

}  // namespace fwdecrypt
