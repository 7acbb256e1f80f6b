// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <string>

namespace fwdecrypt {

// "ACTION PATH (ERRNO:TEXT)": how every failed system call is reported, naming what was being
// done and to which path. Reads errno, so call it straight after the failure.
std::string system_failure(const char* action, const std::string& path);

// Prints system_failure(action, path) as a line of its own on stream. The device writes its
// file failures to standard output, where its log has always had them; the engineers' tools
// write theirs to standard error.
void report_system_failure(std::FILE* stream, const char* action, const std::string& path);

}  // namespace fwdecrypt
