// SPDX-License-Identifier: Apache-2.0
#include "system/system_failure.h"

#include <cerrno>
#include <cstring>

#include "system/shown_path.h"

namespace fwdecrypt {

std::string system_failure(const char* action, const std::string& path) {
  int error = errno;
  return std::string(action) + " " + shown_path(path) + " (" + std::to_string(error) + ":" +
         std::strerror(error) + ")";
}

void report_system_failure(std::FILE* stream, const char* action, const std::string& path) {
  std::fprintf(stream, "%s\n", system_failure(action, path).c_str());
}

}  // namespace fwdecrypt
