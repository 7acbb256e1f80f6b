// SPDX-License-Identifier: Apache-2.0
// The failure values' writer, and the commands' flush of standard output that tells its
// failure, in a file of their own: the quiet rooms' check tells a printing object by the
// symbols it uses, and the values' own code and the standard streams', which every room uses,
// print nothing.
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "system/failure.h"
#include "system/standard_streams.h"

namespace fwdecrypt {

namespace {

// "ACTION PATH" in parts, needing no memory: the path as it is.
void write_head(std::FILE* stream, const std::string& action, const std::string& path) {
  std::fputs(action.c_str(), stream);
  if (!path.empty()) std::fprintf(stream, " %s", path.c_str());
}

// A failure's line in parts, needing no memory.
void write_in_parts(std::FILE* stream, const failure& what) {
  write_head(stream, what.action, what.path);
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
    std::fputs(what.report.c_str(), stream);
    return;
  }
  try {
    std::fprintf(stream, "%s\n", failure_text(what).c_str());
  } catch (const std::bad_alloc&) {
    write_in_parts(stream, what);
  }
}

// The same for an event.
void write_event(std::FILE* stream, const event& what) {
  try {
    std::fprintf(stream, "%s\n", event_text(what).c_str());
  } catch (const std::bad_alloc&) {
    write_head(stream, what.action, what.path);
    std::fputc('\n', stream);
  }
}

void write_failures(std::FILE* stream, const std::vector<failure>& what) {
  for (const failure& each : what) write_failure(stream, each);
}

void write_on_standard_error(const failure& what) { write_failure(stderr, what); }

int flush_standard_output() {
  std::optional<failure> unwritten = flush_standard_output_quietly();
  if (!unwritten) return 0;
  write_failure(stderr, *unwritten);
  return -1;
}

void tell(const told_line& line) {
  if (const event* told = std::get_if<event>(&line.what)) return write_event(line.stream, *told);
  write_failure(line.stream, std::get<failure>(line.what));
}

void tell(const std::vector<told_line>& lines) {
  for (const told_line& line : lines) tell(line);
}

}  // namespace fwdecrypt
