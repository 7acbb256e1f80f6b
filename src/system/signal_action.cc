// SPDX-License-Identifier: Apache-2.0
#include "system/signal_action.h"

namespace fwdecrypt {
namespace {

// Queries and installs signal actions through sigaction. The two setters differ in flags and
// handler form and share this helper, which empties the mask and turns a failure into -1.
[[nodiscard]] int set_action(int signal_number, struct sigaction& action) {
  ::sigemptyset(&action.sa_mask);
  return ::sigaction(signal_number, &action, nullptr) == 0 ? 0 : -1;
}

}  // namespace

bool signal_at_default(int signal_number) {
  struct sigaction current;
  // With no new action given, sigaction only reports. A failed query counts as not at default, so
  // catch_if_default leaves that signal alone.
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

int set_restarting_action(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  return set_action(signal_number, action);
}

int set_interrupting_action(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  return set_action(signal_number, action);
}

}  // namespace fwdecrypt
