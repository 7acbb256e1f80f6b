// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "host/package_directory.h"

namespace fwdecrypt {

// What a run goes through: every file of a package once (a file with several paths once),
// and their bytes.
struct progress_totals {
  std::size_t files = 0;
  off_t bytes = 0;
};
progress_totals totals_of(const package_directory& package);

// A line on standard error that says how far a long run has come ("files 3/40, 120/900 MiB"),
// redrawn in place, so that a run of minutes at a terminal is not silent. Only where standard
// error is a terminal, only once the run has taken a second, and cleared when it ends: a pipe
// or a log file never gets one. The run reports through the functions below, which do nothing
// while no line is shown.
class progress_line {
 public:
  // label starts the line ("encrypt"); with_bytes: whether bytes are counted too.
  progress_line(const std::string& label, progress_totals totals, bool with_bytes);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  void add(std::size_t files, off_t bytes);
  void clear();
  // Takes the line off the terminal until its next redraw.
  void hide();

 private:
  void draw();

  std::string label_;
  progress_totals totals_;
  progress_totals done_;
  bool with_bytes_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_draw_;
};

// What the run has done since its last report; nothing when no line is shown. The steps tell
// it through the progress_sink the command hands them.
void progress_done(std::size_t files, off_t bytes);
// Clears the line before the run's own last lines, or before it ends by a signal.
void end_progress();
// Takes the line away before a message of the run's, which starts at the left edge: a shorter
// one would keep the line's tail after it. The next report draws the line again.
void hide_progress();

}  // namespace fwdecrypt
