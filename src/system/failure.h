// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fwdecrypt {

// What went wrong in a step, kept as a value: the code that fails says what happened, and
// its caller says where and when that is told. Its text is "ACTION PATH (REASON)", each part
// only when there is one: REASON is "ERRNO:TEXT" for a failed call, or a detail in words.
// A crypto failure takes the crypto library's error queue into the value when it is made,
// which empties the queue: no caller has to clear it, and none can lose it.
struct failure {
  enum class kind { call, crypto, other };

  kind cause = kind::other;
  std::string action;
  std::string path;    // empty when the message names none
  int error = 0;       // the errno of a failed call
  std::string detail;  // the reason of any other failure, if it is told; a crypto failure's:
                       // the library's reason for the error it queued last, if it has one
  std::string report;  // a crypto failure: the queue as the library prints it, line by line
};

// The action of a failed open, on the device and in the engineers' tools alike; a caller that
// tells it in words of its own knows it by this.
inline constexpr char OPEN_FILE_FAIL[] = "Open file fail";

// The call just failed: reads errno, so make it straight after the failure.
failure call_failure(std::string_view action, std::string_view path = {});
// The same for a call whose errno was kept, or is known without a call.
failure call_failure(int error, std::string_view action, std::string_view path = {});

// A failure of the crypto library: its error queue, taken (and emptied) now.
failure crypto_failure();

// A failure with no errno: "ACTION PATH" or "ACTION PATH (DETAIL)".
failure failure_of(std::string action, std::string path = {}, std::string detail = {});

// The writers below (write_line_without_memory, write_failure, tell) are in failure_writer.cc,
// apart from the values' code.

// The failure's line, without its end; empty for a crypto failure.
std::string failure_text(const failure& what);

// Writes "ACTION DIR/NAME", or "ACTION DIR" when name is null, as a line of its own on stream,
// the path as it is, allocating nothing: for what is told when memory has run out.
void write_line_without_memory(std::FILE* stream, const char* action, const std::string& dir,
                               const char* name = nullptr);

// Writes what on stream: its text as a line of its own, or, for a crypto failure, the
// library's error queue as it was taken, one line per error.
void write_failure(std::FILE* stream, const failure& what);
// Each, in order: every reason a step gives.
void write_failures(std::FILE* stream, const std::vector<failure>& what);
// write_failure on standard error, for a step that is handed a writer.
void write_on_standard_error(const failure& what);

// What a log tells in a failure's form, "ACTION PATH", of a step that went as it should: an
// entry passed by, a file already done. No failure: nothing failed, nothing is to be mended.
struct event {
  std::string action;
  std::string path;
};

// The event's line, without its end.
std::string event_text(const event& what);

// A line to be told and the stream it goes to: how a step that tells as it goes (the device's
// walk) hands its lines to whoever prints them, in their order across the two streams.
struct told_line {
  std::FILE* stream;
  std::variant<failure, event> what;
};

// The line's text, without its end: a failure's, or an event's.
std::string told_text(const told_line& line);

// Writes the line on its stream, now; or the lines in their order.
void tell(const told_line& line);
void tell(const std::vector<told_line>& lines);

}  // namespace fwdecrypt
