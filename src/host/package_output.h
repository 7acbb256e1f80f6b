// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/json_writer.h"
#include "host/package_report.h"

namespace fwdecrypt {

// The package commands' own printing: what their steps report, in the words, streams and
// order the text output has, or as the one JSON document of --json. Only the command that
// runs a step makes these; the steps below see a package_report.

// Which command speaks: it decides a verdict's words and which verdicts get a line.
enum class package_command { encrypt, verify, decrypt };

// The text output: every failure as a line of its own on standard error, the device's lines
// on their streams, verify's "Would fail PATH: REASON" and decrypt's remarks on standard
// output.
class text_package_report : public package_report {
 public:
  explicit text_package_report(package_command command) : command_(command) {}
  void failed(const failure& what) override;
  void failed(const std::string& path, const std::string& line) override;
  void device(const device_line& line) override;
  void verdict(const file_verdict& file) override;
  void remark(const std::string& path, const std::string& line) override;

 private:
  package_command command_;
};

// The summary of a run that made a package, as its last line gives it.
struct made_summary {
  std::size_t files = 0;
  off_t bytes = 0;
  std::size_t device_failures = 0;
};

// The summary of verify, as its last line gives it.
struct verify_summary {
  std::size_t files = 0;
  std::size_t problems = 0;
  std::size_t byte_checked_files = 0;   // with --manifest or --against: files read whole
  std::optional<std::string> manifest;  // --manifest
  std::optional<std::string> against;   // --against
};

// How a run ended, for the document's last members.
enum class run_result { done, failed, refused, interrupted };

// --json: one document on standard output, written as the run goes, each event as it comes,
// so that its memory does not grow with the package. Failures are also told on standard
// error in the text output's words; the device's lines and the verdicts are in the document
// only. The document is closed by finish(), whatever happened before.
class json_package_report : public package_report {
 public:
  // dir is the package the paths of the verdicts are made relative to; out, when not empty,
  // what the run makes.
  json_package_report(package_command command, const std::string& dir, const std::string& out);
  json_package_report(const json_package_report&) = delete;
  json_package_report& operator=(const json_package_report&) = delete;

  void failed(const failure& what) override;
  void failed(const std::string& path, const std::string& line) override;
  void device(const device_line& line) override;
  void verdict(const file_verdict& file) override;
  void remark(const std::string& path, const std::string& line) override;
  // verify --manifest or --against: a file that differs, named relative to the package.
  void mismatch(const std::string& path, const std::string& line);

  // The summary members, once the run has its numbers.
  void summary(const made_summary& made, const std::string& fingerprint);
  void summary(const verify_summary& verified, const std::string& fingerprint);
  // Closes the document: how the run ended, whether OUT stands (encrypt, decrypt), the status.
  void finish(run_result result, bool made, int status);
  // Standard output could not be written: the document is left as it is, since nothing more
  // would reach its reader and each further write would fail again.
  void abandon() { finished_ = true; }

 private:
  void begin_event(const char* type);
  void end_event();
  void put_text_lines(const char* type, const char* stream, const std::string& path,
                      std::string_view text);
  std::string relative(const std::string& path) const;
  // Whether the events array is open: within the document's object, not yet closed.
  bool in_events() const { return json_.depth() == 2; }
  void emit();

  package_command command_;
  std::string dir_;
  bool out_given_;
  text_package_report text_;  // the failures' lines on standard error
  json_writer json_;
  bool finished_ = false;
};

}  // namespace fwdecrypt
