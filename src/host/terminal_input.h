// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>

#include "system/failure.h"

namespace fwdecrypt {

// How a terminal read ended.
enum class terminal_read { whole, ended, too_long, failed, interrupted };

// Reads the key and the IV from the terminal open as fd, as create asks for them there: it
// prompts for each on the terminal, with echo off (the newline still shows), and reads one
// line each and nothing more. text receives "KEY\nIV\n", into room reserved once for limit
// bytes (the caller wipes it). The terminal's settings are put back before it returns,
// however it ends; a signal that would end the process (caught meanwhile, see
// host/interruption.h) ends the read, and the caller then ends by it.
// A failed read is also given as unread, made at the call that failed: "Read standard input
// fail (ERRNO:TEXT)".
[[nodiscard]] terminal_read read_key_from_terminal(int fd, std::string& text, std::size_t limit,
                                                   failure& unread);

}  // namespace fwdecrypt
