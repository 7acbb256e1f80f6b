// SPDX-License-Identifier: Apache-2.0
#include "host/terminal_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/interruption.h"
#include "system/full_io.h"

namespace fwdecrypt {
namespace {

constexpr char READ_FAIL[] = "Read standard input fail";

// Echo off while it lives, the terminal's own settings back when it goes, on every path out.
class echo_off {
 public:
  explicit echo_off(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    quiet_ = saved_;
    quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet_.c_lflag |= ECHONL;  // the user sees the line end
    active_ = again();
  }
  ~echo_off() {
    if (active_) static_cast<void>(::tcsetattr(fd_, TCSAFLUSH, &saved_));
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;
  bool active() const { return active_; }

  // Echo off once more, after someone else has set the terminal meanwhile. What was typed
  // before has been echoed: it is no key to take.
  [[nodiscard]] bool again() { return ::tcsetattr(fd_, TCSAFLUSH, &quiet_) == 0; }

 private:
  int fd_;
  struct termios saved_ {};
  struct termios quiet_ {};
  bool active_ = false;
};

volatile sig_atomic_t continued = 0;

void note_continued(int) { continued = 1; }

// A job-control shell puts its own settings, echo on, back on the terminal while a job is
// stopped (Ctrl-Z), and leaves them so when it continues the job (fg): while this lives, a
// SIGCONT is noted, and ends the read that waits, so that the echo goes off again before a
// key is typed. The action that was there comes back at the end.
class continue_noted {
 public:
  continue_noted() {
    continued = 0;
    struct sigaction noting {};
    noting.sa_handler = note_continued;
    ::sigemptyset(&noting.sa_mask);
    active_ = ::sigaction(SIGCONT, &noting, &before_) == 0;
  }
  ~continue_noted() {
    if (active_) static_cast<void>(::sigaction(SIGCONT, &before_, nullptr));
  }
  continue_noted(const continue_noted&) = delete;
  continue_noted& operator=(const continue_noted&) = delete;

 private:
  struct sigaction before_ {};
  bool active_ = false;
};

// One line, read by read(2) a byte at a time so that nothing after it is taken, appended to
// text with its newline. A signal's EINTR ends it; the whole reads elsewhere retry instead.
// Continued after a stop, it turns the echo off again and asks once more: the terminal threw
// away the line being typed when the stop came.
terminal_read read_line(int fd, const char* prompt, echo_off& quiet, std::string& text,
                        std::size_t limit) {
  for (;;) {
    if (interrupted()) return terminal_read::interrupted;
    if (continued != 0) {
      continued = 0;
      if (!quiet.again() || write_full(fd, prompt, std::strlen(prompt)) != 0) {
        return terminal_read::failed;
      }
    }
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR && !interrupted()) continue;
    if (n < 0) return errno == EINTR ? terminal_read::interrupted : terminal_read::failed;
    if (n == 0) return terminal_read::ended;
    if (text.size() == limit) return terminal_read::too_long;
    text.push_back(c);
    if (c == '\n') return terminal_read::whole;
  }
}

// Both prompts and their lines, with the echo off while they are read.
terminal_read prompt_and_read(int fd, std::string& text, std::size_t limit, failure& unread) {
  terminal_read end = terminal_read::whole;
  int prompt_error = 0;  // a failed prompt's: errno may not hold it
  continue_noted continuing;
  echo_off quiet(fd);
  if (!quiet.active()) end = terminal_read::failed;
  for (const char* prompt : {"key (64 hex digits): ", "IV (32 hex digits): "}) {
    if (end != terminal_read::whole) break;
    prompt_error = write_full(fd, prompt, std::strlen(prompt));
    if (prompt_error != 0) end = terminal_read::failed;
    if (end == terminal_read::whole) end = read_line(fd, prompt, quiet, text, limit);
  }
  // Before the terminal's settings go back, which may change errno.
  if (end == terminal_read::failed) {
    unread = prompt_error != 0 ? call_failure(prompt_error, READ_FAIL) : call_failure(READ_FAIL);
  }
  return end;
}

}  // namespace

terminal_read read_key_from_terminal(int fd, std::string& text, std::size_t limit,
                                     failure& unread) {
  text.clear();
  text.reserve(limit);
  // Its end ends the process by a signal that came; the terminal is already as it was.
  interruption_scope interruptions;
  terminal_read end = prompt_and_read(fd, text, limit, unread);
  if (interrupted()) end = terminal_read::interrupted;
  return end;
}

}  // namespace fwdecrypt
