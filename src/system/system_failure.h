#pragma once

#include <string>

namespace fwdecrypt {

// "ACTION PATH (ERRNO:TEXT)": how every failed system call is reported, naming what was being
// done and to which path. Reads errno, so call it straight after the failure.
std::string system_failure(const char* action, const std::string& path);

}  // namespace fwdecrypt
