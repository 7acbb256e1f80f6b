// SPDX-License-Identifier: Apache-2.0
#include "host/terminal_input.h"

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
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;  // the user sees the line end
    // What was typed before the prompt has been echoed: it is no key to take.
    active_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~echo_off() {
    if (active_) static_cast<void>(::tcsetattr(fd_, TCSAFLUSH, &saved_));
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  struct termios saved_ {};
  bool active_ = false;
};

// One line, read by read(2) a byte at a time so that nothing after it is taken, appended to
// text with its newline. A signal's EINTR ends it; the whole reads elsewhere retry instead.
terminal_read read_line(int fd, std::string& text, std::size_t limit) {
  for (;;) {
    if (interrupted()) return terminal_read::interrupted;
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
  echo_off quiet(fd);
  if (!quiet.active()) end = terminal_read::failed;
  for (const char* prompt : {"key (64 hex digits): ", "IV (32 hex digits): "}) {
    if (end != terminal_read::whole) break;
    prompt_error = write_full(fd, prompt, std::strlen(prompt));
    if (prompt_error != 0) end = terminal_read::failed;
    if (end == terminal_read::whole) end = read_line(fd, text, limit);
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
