// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include "system/failure.h"

namespace fwdecrypt {

// Where output goes that nobody is to read, and input that holds nothing.
inline constexpr char NULL_DEVICE[] = "/dev/null";

// The exit status of every tool whose standard descriptors cannot be made usable.
inline constexpr int STREAMS_UNAVAILABLE = 255;

// Daemons often start programs with descriptor 0, 1 or 2 closed; the next file opened would
// take that number, and messages meant for a log would be written into it. Opens /dev/null
// on each that is closed (standard input read-only, the others write-only). Returns 0, or -1
// when one could not be opened; nothing else should then be done.
[[nodiscard]] int open_missing_standard_streams();

// A reader of standard output that goes away, or a dropped session, must not end the run
// halfway. SIGPIPE and SIGHUP at their default disposition get an empty handler instead:
// unlike an ignored signal, a caught one is reset by exec, so every program started later
// begins with the disposition this process was given. Ignored signals stay ignored.
void catch_lost_reader_signals();

// Reopens standard output and standard error on /dev/null where they are pipes or sockets
// that nobody reads any more, so that the next program's first line does not kill it.
void detach_readerless_outputs();

// Flushes standard output. Fails with "Write standard output fail" when what was printed
// could not all be written, with the reason of the write that failed (the last remembered,
// for a failure before this flush); each failure is returned by one flush only.
[[nodiscard]] std::optional<failure> flush_standard_output_quietly();

// The same for a command, which tells the failure: returns 0, or -1 after its line on
// standard error. In failure_writer.cc, with the writer, so that this file prints nothing.
[[nodiscard]] int flush_standard_output();

// For a standard output stream of the process's own making: the errno of a write of it that
// failed, which the stream's error flag does not keep; the next flush_standard_output()
// reports it, whichever stream is standard output by then.
void remember_output_error(int error);

}  // namespace fwdecrypt
