// SPDX-License-Identifier: Apache-2.0
#include "system/system_failure.h"

#include "system/failure.h"

namespace fwdecrypt {

// Builds a failure from an action and a path with call_failure, then returns it as text or writes
// it to a stream.
std::string system_failure(const char* action, const std::string& path) {
  return failure_text(call_failure(action, path));
}

void report_system_failure(std::FILE* stream, const char* action, const std::string& path) {
  write_failure(stream, call_failure(action, path));
}

}  // namespace fwdecrypt
