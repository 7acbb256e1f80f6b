// SPDX-License-Identifier: Apache-2.0
#include "system/failure.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "system/shown_path.h"

namespace fwdecrypt {

// Views, so that nothing is allocated, and errno perhaps changed, before errno is read.
failure call_failure(std::string_view action, std::string_view path) {
  // errno is read as an argument, before the other overload allocates its strings.
  return call_failure(errno, action, path);
}

failure call_failure(int error, std::string_view action, std::string_view path) {
  // Copies both views into strings, so the caller's text need not outlive the call.
  return {.cause = failure::kind::call,
          .action = std::string(action),
          .path = std::string(path),
          .error = error,
          .detail = {},
          .report = {}};
}

namespace {

// OpenSSL calls this once for each queued error, with report as the string to extend; a return of
// 0 or less would stop it before the rest.
int append_report_line(const char* text, std::size_t length, void* report) {
  static_cast<std::string*>(report)->append(text, length);
  return 1;
}

}  // namespace

failure crypto_failure() {
  failure what;
  what.cause = failure::kind::crypto;
  // Peeked at before the report is made, because ERR_print_errors_cb empties the queue. With the
  // queue already empty, last is 0 and detail stays empty.
  unsigned long last = ERR_peek_last_error();
  const char* reason = last != 0 ? ERR_reason_error_string(last) : nullptr;
  if (reason != nullptr) what.detail = reason;
  ERR_print_errors_cb(append_report_line, &what.report);
  return what;
}

failure failure_of(std::string action, std::string path, std::string detail) {
  return {.cause = failure::kind::other,
          .action = std::move(action),
          .path = std::move(path),
          .error = 0,
          .detail = std::move(detail),
          .report = {}};
}

std::string event_text(const event& what) {
  std::string text = what.action;
  if (!what.path.empty()) text.append(" ").append(shown_path(what.path));
  return text;
}

std::string told_text(const told_line& line) {
  if (const event* told = std::get_if<event>(&line.what)) return event_text(*told);
  // Reached only when what holds no event; std::get would throw if it held no failure either.
  return failure_text(std::get<failure>(line.what));
}

std::string failure_text(const failure& what) {
  // An empty text does not mean that nothing failed: a crypto failure carries its words in detail
  // and report.
  if (what.cause == failure::kind::crypto) return "";
  std::string text = event_text({what.action, what.path});
  // A call failure with action "Read directory fail", path "d" and error 20 becomes "Read
  // directory fail d (20:Not a directory)". Other kinds get brackets only when there is a detail
  // to put in them.
  if (what.cause == failure::kind::call) {
    text.append(" (").append(std::to_string(what.error)).append(":");
    text.append(std::strerror(what.error)).append(")");
  } else if (!what.detail.empty()) {
    text.append(" (").append(what.detail).append(")");
  }
  return text;
}

}  // namespace fwdecrypt
