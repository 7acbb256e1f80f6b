// SPDX-License-Identifier: Apache-2.0
#include "driver/shell_command.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "driver/device_paths.h"

namespace fwdecrypt {
namespace {

// What the wait changes, and puts back.
struct saved_signals {
  struct sigaction interrupt {};
  struct sigaction quit {};
  sigset_t mask{};
};

saved_signals ignore_while_waiting() {
  saved_signals saved;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &saved.interrupt);
  ::sigaction(SIGQUIT, &ignore, &saved.quit);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, &saved.mask);
  return saved;
}

void restore(const saved_signals& saved) {
  ::sigaction(SIGINT, &saved.interrupt, nullptr);
  ::sigaction(SIGQUIT, &saved.quit, nullptr);
  ::sigprocmask(SIG_SETMASK, &saved.mask, nullptr);
}

}  // namespace

void run_ignoring_status(const std::string& command) {
  saved_signals saved = ignore_while_waiting();
  pid_t child = ::fork();
  if (child == 0) {
    // The shell starts with the signals as they were before the wait.
    restore(saved);
    ::execl(SHELL, SHELL_NAME, "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);  // as a shell reports a command it cannot run
  }
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  restore(saved);
}

}  // namespace fwdecrypt
