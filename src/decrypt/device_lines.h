// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "system/failure.h"

namespace fwdecrypt {

// A line of the device's log: what it says and the stream it has always gone to. The device
// and the engineers' tools that speak for it (decrypt, verify) tell these lines with the very
// same words, so the words live here once.
// Only the code that owns the streams tells them (tell, in the failure writer).
using device_line = told_line;

// Where a step that meets the device's lines as it goes hands each one: the command that runs
// the step owns the sink, and prints each line on its stream at once, so that the lines keep
// their order across the two streams however many there are.
using line_sink = std::function<void(const device_line&)>;

// "Skip symbolic link PATH" and "Skip special file PATH": entries the walk passes by, events
// rather than failures.
device_line skipped_link(const std::string& path);
device_line skipped_special_file(const std::string& path);
// "Can't open PATH", on standard error: a directory the walk cannot enter.
device_line unopenable_directory_line(const std::string& path);
// "Read directory fail PATH (ERRNO:TEXT)": a listing that failed after the entries it gave.
device_line unreadable_directory_line(const std::string& path, int error);
// "Unable to stat file: PATH": an entry whose status cannot be read.
device_line unexaminable_entry_line(const std::string& path);
// The last line for a file that failed, whatever step it failed at: one pattern finds every
// failed file in a log.
device_line decrypt_fail_line(const std::string& path);
// A second path to a file already decrypted: an event.
device_line already_decrypted_line(const std::string& path);

// A failure of the device's own, as it tells it: on standard output, where its log has always
// had its file failures; a crypto failure's report on standard error.
device_line device_line_of(failure what);

}  // namespace fwdecrypt
