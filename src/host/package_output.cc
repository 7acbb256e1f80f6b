// SPDX-License-Identifier: Apache-2.0
#include "host/package_output.h"

#include <cstdio>

#include "host/progress_line.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

constexpr long long JSON_VERSION = 1;

const char* command_name(package_command command) {
  switch (command) {
    case package_command::encrypt:
      return "encrypt";
    case package_command::verify:
      return "verify";
    case package_command::decrypt:
      return "decrypt";
  }
  return "";
}

const char* role_name(file_role role) {
  switch (role) {
    case file_role::encrypted:
      return "encrypted";
    case file_role::plaintext:
      return "plaintext";
    case file_role::flash_image:
      return "flash image";
    case file_role::entry:
      return "entry";
    case file_role::package:
      return "package";
  }
  return "";
}

// What became of the file, in the words the pages give.
const char* verdict_name(package_command command, const file_verdict& file) {
  bool plain = file.role == file_role::plaintext;
  switch (command) {
    case package_command::encrypt:
      return file.rewritten ? "encrypted" : "copied";
    case package_command::verify:
      return file.fails ? "would fail" : plain ? "left as it is" : "passes";
    case package_command::decrypt:
      return file.fails ? "left as it was" : file.rewritten ? "decrypted" : "copied";
  }
  return "";
}

const char* result_name(run_result result) {
  switch (result) {
    case run_result::done:
      return "done";
    case run_result::failed:
      return "failed";
    case run_result::refused:
      return "refused";
    case run_result::interrupted:
      return "interrupted";
  }
  return "";
}

const char* stream_name(std::FILE* stream) { return stream == stderr ? "stderr" : "stdout"; }

// A failure's text as the text output writes it: its line, or a crypto failure's report,
// one line per error.
std::string written_text(const failure& what) {
  return what.cause == failure::kind::crypto ? what.report : failure_text(what) + "\n";
}

// The same for a device line, an event or a failure.
std::string written_text(const told_line& line) {
  if (const event* told = std::get_if<event>(&line.what)) return event_text(*told) + "\n";
  return written_text(std::get<failure>(line.what));
}

}  // namespace

// Each line is printed over the progress line, if one is shown: it is taken away first.
void text_package_report::failed(const failure& what) {
  hide_progress();
  write_failure(stderr, what);
}

void text_package_report::failed(const std::string&, const std::string& line) {
  hide_progress();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void text_package_report::device(const device_line& line) {
  hide_progress();
  tell(line);
}

void text_package_report::verdict(const file_verdict& file) {
  if (command_ != package_command::verify || !file.fails) return;
  hide_progress();
  std::printf("Would fail %s: %s\n", shown_path(file.path).c_str(), file.reason.c_str());
}

void text_package_report::remark(const std::string&, const std::string& line) {
  hide_progress();
  std::printf("%s\n", line.c_str());
}

json_package_report::json_package_report(package_command command, const std::string& dir,
                                         const std::string& out)
    : command_(command), dir_(dir), out_given_(!out.empty()), text_(command) {
  json_.begin_object();
  json_.field("version", JSON_VERSION);
  json_.field("command", command_name(command));
  json_.path("package", dir);
  if (out_given_) json_.path("out", out);
  json_.key("events");
  json_.begin_array();
  // Written with the first event: nothing reaches standard output before the run does.
}

void json_package_report::emit() {
  std::string piece = json_.take();
  std::fwrite(piece.data(), 1, piece.size(), stdout);
}

// The paths the walk gives begin with the package's directory.
std::string json_package_report::relative(const std::string& path) const {
  if (path == dir_) return "";
  bool below = path.size() > dir_.size() && path.compare(0, dir_.size(), dir_) == 0 &&
               (path[dir_.size()] == '/' || dir_ == "/");
  if (!below) return path;
  return path.substr(dir_.size() + (dir_ == "/" ? 0 : 1));
}

void json_package_report::begin_event(const char* type) {
  json_.begin_object();
  json_.field("type", type);
}

void json_package_report::end_event() {
  json_.end_object();
  emit();
}

// Each line of text an event of its own, its path relative to the package as a file's is
// ("." for the package itself), or as given where it lies outside (OUT, a temporary beside
// it). Once the summary is written the events are closed: a failure after it (taking the
// package away) is told on standard error only.
void json_package_report::put_text_lines(const char* type, const char* stream,
                                         const std::string& given, std::string_view text) {
  if (!in_events()) return;
  std::string path = !given.empty() && given == dir_ ? "." : relative(given);
  while (!text.empty()) {
    std::string_view::size_type end = text.find('\n');
    std::string_view line = text.substr(0, end);
    begin_event(type);
    if (stream != nullptr) json_.field("stream", stream);
    if (!path.empty()) json_.path("path", path);
    json_.field("text", line);
    end_event();
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

void json_package_report::failed(const failure& what) {
  text_.failed(what);
  put_text_lines("failure", nullptr, what.path, written_text(what));
}

void json_package_report::failed(const std::string& path, const std::string& line) {
  text_.failed(path, line);
  put_text_lines("failure", nullptr, path, line);
}

void json_package_report::device(const device_line& line) {
  put_text_lines("device line", stream_name(line.stream), "", written_text(line));
}

void json_package_report::verdict(const file_verdict& file) {
  if (!in_events()) return;
  begin_event("file");
  json_.path("path", relative(file.path));
  json_.field("role", role_name(file.role));
  json_.field("size", static_cast<long long>(file.size));
  json_.field("verdict", verdict_name(command_, file));
  json_.field("reason", file.reason);
  end_event();
}

void json_package_report::remark(const std::string& path, const std::string& line) {
  put_text_lines("remark", nullptr, path, line);
}

void json_package_report::mismatch(const std::string& path, const std::string& line) {
  put_text_lines("mismatch", nullptr, path, line);
}

void json_package_report::summary(const made_summary& made, const std::string& fingerprint) {
  json_.end_array();
  json_.key("summary");
  json_.begin_object();
  json_.field("files", static_cast<long long>(made.files));
  json_.field("plaintext_bytes", static_cast<long long>(made.bytes));
  if (command_ == package_command::decrypt) {
    json_.field("device_failures", static_cast<long long>(made.device_failures));
  }
  json_.end_object();
  json_.field("key_fingerprint", fingerprint);
  emit();
}

void json_package_report::summary(const verify_summary& verified, const std::string& fingerprint) {
  json_.end_array();
  json_.key("summary");
  json_.begin_object();
  json_.field("files", static_cast<long long>(verified.files));
  json_.field("problems", static_cast<long long>(verified.problems));
  bool every_byte = verified.manifest || verified.against;
  json_.field("every_byte", every_byte);
  if (every_byte) {
    json_.field("files_read_whole", static_cast<long long>(verified.byte_checked_files));
  }
  if (verified.manifest) json_.path("manifest", *verified.manifest);
  if (verified.against) json_.path("against", *verified.against);
  json_.end_object();
  json_.field("key_fingerprint", fingerprint);
  emit();
}

void json_package_report::finish(run_result result, bool made, int status) {
  if (finished_) return;
  finished_ = true;
  if (in_events()) json_.end_array();
  json_.field("result", result_name(result));
  if (command_ != package_command::verify) json_.field("made", made);
  json_.field("status", static_cast<long long>(status));
  json_.end_object();
  emit();
  std::fputc('\n', stdout);
}

}  // namespace fwdecrypt
