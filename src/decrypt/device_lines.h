// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "system/failure.h"

namespace fwdecrypt {

// A line of the device's log: what it says and the stream it has always gone to. The device
// and the engineers' tools that speak for it (decrypt, verify) tell these lines with the very
// same words, so the words live here once.
struct device_line {
  std::FILE* stream;
  failure what;
};

// "Skip symbolic link PATH" and "Skip special file PATH": entries the walk passes by.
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
// A second path to a file already decrypted.
device_line already_decrypted_line(const std::string& path);

// A failure of the device's own, as it tells it: on standard output, where its log has always
// had its file failures; a crypto failure's report on standard error.
device_line device_line_of(failure what);

// "Out of memory PATH" then "Decrypt fail PATH", on standard output, for an entry that memory
// ran short for before it was changed; PATH is dir, '/' and name, or dir alone without a name.
// Written without allocating.
void tell_memory_short(const std::string& dir, const char* name = nullptr);

// Writes the line, on its stream, now.
void tell(const device_line& line);
// Writes the lines in their order.
void tell(const std::vector<device_line>& lines);

}  // namespace fwdecrypt
