// SPDX-License-Identifier: Apache-2.0
#include "system/failure.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "system/shown_path.h"

namespace fwdecrypt {

// Views, so that nothing is allocated, and errno perhaps changed, before errno is read.
failure call_failure(std::string_view action, std::string_view path) {
  int error = errno;
  return {failure::kind::call, std::string(action), std::string(path), error, {}};
}

failure crypto_failure() { return {failure::kind::crypto, {}, {}, 0, {}}; }

failure failure_of(std::string action, std::string path, std::string detail) {
  return {failure::kind::other, std::move(action), std::move(path), 0, std::move(detail)};
}

std::string failure_text(const failure& what) {
  if (what.cause == failure::kind::crypto) return "";
  std::string text = what.action;
  if (!what.path.empty()) text.append(" ").append(shown_path(what.path));
  if (what.cause == failure::kind::call) {
    text.append(" (").append(std::to_string(what.error)).append(":");
    text.append(std::strerror(what.error)).append(")");
  } else if (!what.detail.empty()) {
    text.append(" (").append(what.detail).append(")");
  }
  return text;
}

std::string crypto_reason() {
  unsigned long error = ERR_peek_last_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : "";
}

namespace {

// The same line in parts, needing no memory: the path as it is.
void write_in_parts(std::FILE* stream, const failure& what) {
  std::fputs(what.action.c_str(), stream);
  if (!what.path.empty()) std::fprintf(stream, " %s", what.path.c_str());
  if (what.cause == failure::kind::call) {
    std::fprintf(stream, " (%d:%s)", what.error, std::strerror(what.error));
  } else if (!what.detail.empty()) {
    std::fprintf(stream, " (%s)", what.detail.c_str());
  }
  std::fputc('\n', stream);
}

}  // namespace

void write_line_without_memory(std::FILE* stream, const char* action, const std::string& dir,
                               const char* name) {
  std::fprintf(stream, "%s %s%s%s\n", action, dir.c_str(), name != nullptr ? "/" : "",
               name != nullptr ? name : "");
}

// A line that was already decided on is told even when memory has run out meanwhile.
void write_failure(std::FILE* stream, const failure& what) {
  if (what.cause == failure::kind::crypto) {
    ERR_print_errors_fp(stream);
    return;
  }
  try {
    std::fprintf(stream, "%s\n", failure_text(what).c_str());
  } catch (const std::bad_alloc&) {
    write_in_parts(stream, what);
  }
}

}  // namespace fwdecrypt
