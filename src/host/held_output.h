// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

namespace fwdecrypt {

// Standard output that loses no line to an interruption. While the interruptions are caught
// (interruption.h), a signal that comes while a write of standard output waits on a slow or
// stalled reader fails that write with EINTR, and the C library would drop the rest of its
// buffer, a line torn off in the middle. Here the bytes not yet written are held instead, and
// every later one with them, so that the run goes on to take its temporaries away without
// waiting for the reader; end_holding() writes them once the signals are back at their
// defaults, just before the process ends by the one that came. A write that fails for any
// other reason is a failure, its errno kept for the last flush's message.

// Makes standard output such a stream until end_holding(), what was printed before flushed.
// Without a stream of its own (no memory), standard output stays as it was.
void hold_output_through_interruptions();

// How many bytes are held.
std::size_t held_bytes();

// Forgets what was held after the first size bytes: output that is not to be written after
// all.
void drop_held_after(std::size_t size);

// Writes what is held and all that is still buffered, waiting for the reader, and gives
// standard output back its own stream. A failure is kept for flush_standard_output().
void end_holding();

}  // namespace fwdecrypt
