// SPDX-License-Identifier: Apache-2.0
#include "system/failure.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "system/shown_path.h"

namespace fwdecrypt {

failure call_failure(std::string action, std::string path) {
  int error = errno;
  return {failure::kind::call, std::move(action), std::move(path), error, {}};
}

failure crypto_failure() { return {failure::kind::crypto, {}, {}, 0, {}}; }

failure failure_of(std::string action, std::string path, std::string detail) {
  return {failure::kind::other, std::move(action), std::move(path), 0, std::move(detail)};
}

std::string failure_text(const failure& what) {
  if (what.cause == failure::kind::crypto) return "";
  std::string text = what.action;
  if (!what.path.empty()) text += " " + shown_path(what.path);
  if (what.cause == failure::kind::call) {
    text += " (" + std::to_string(what.error) + ":" + std::strerror(what.error) + ")";
  } else if (!what.detail.empty()) {
    text += " (" + what.detail + ")";
  }
  return text;
}

std::string crypto_reason() {
  unsigned long error = ERR_peek_last_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : "";
}

void write_failure(std::FILE* stream, const failure& what) {
  if (what.cause == failure::kind::crypto) {
    ERR_print_errors_fp(stream);
    return;
  }
  std::fprintf(stream, "%s\n", failure_text(what).c_str());
}

}  // namespace fwdecrypt
