// SPDX-License-Identifier: Apache-2.0
// A command run on a pseudo-terminal of its own, as at a user's terminal: its controlling
// terminal and its standard streams, which the test types into and reads.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

#include "system/unique_fd.h"

namespace fwdecrypt::e2e {

class pseudo_terminal {
 public:
  // Starts "sh -c 'exec COMMAND'" as the leader of a new session on the terminal.
  explicit pseudo_terminal(const std::string& command);
  ~pseudo_terminal();
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;

  // Reads what the command writes until text has appeared, or 20 s have passed. Returns
  // whether it appeared.
  bool wait_for(const std::string& text);
  // Types text, as the user's keys give it (a "\x03" is Ctrl-C).
  void type(const std::string& text);
  // Waits for the command to end, reading the rest of what it writes; its wait status.
  int wait();
  // The terminal's settings now: the test holds the terminal open itself, so that they
  // outlast the command.
  struct termios settings() const;
  // Sets the terminal's settings, as a job-control shell does while the command is stopped.
  void set_settings(const struct termios& settings);
  // The command's process, to stop and continue it.
  pid_t pid() const { return pid_; }

  const std::string& output() const { return output_; }

 private:
  void read_some(int timeout_ms);

  unique_fd master_;
  unique_fd slave_;
  pid_t pid_ = -1;
  std::string output_;
};

}  // namespace fwdecrypt::e2e
