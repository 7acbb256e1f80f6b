// SPDX-License-Identifier: Apache-2.0
#include "support/interruption_signals.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

namespace fwdecrypt::test {
namespace {

std::vector<signal_row> interruption_signals() {
  return {{SIGINT, "SIGINT"},           {SIGQUIT, "SIGQUIT"},  {SIGTERM, "SIGTERM"},
          {SIGUSR1, "SIGUSR1"},         {SIGUSR2, "SIGUSR2"},  {SIGALRM, "SIGALRM"},
          {SIGVTALRM, "SIGVTALRM"},     {SIGPROF, "SIGPROF"},  {SIGXCPU, "SIGXCPU"},
          {SIGPWR, "SIGPWR"},           {SIGIO, "SIGIO"},
#ifdef SIGSTKFLT
          {SIGSTKFLT, "SIGSTKFLT"},
#endif
          {SIGTRAP, "SIGTRAP"},         {SIGSYS, "SIGSYS"},    {SIGRTMIN, "SIGRTMIN"},
          {SIGRTMIN + 3, "SIGRTMIN+3"}, {SIGRTMAX, "SIGRTMAX"}};
}

volatile sig_atomic_t arrived = 0;

void note(int signal_number) { arrived = signal_number; }

// Sets a handler, sends the signal to this thread, which has it at once, and puts back what
// was there. Returns why the signal cannot be caught here, or an empty text.
std::string why_not_caught(int signal_number) {
  struct sigaction handler {
  }, before;
  handler.sa_handler = note;
  ::sigemptyset(&handler.sa_mask);
  if (::sigaction(signal_number, &handler, &before) != 0) {
    return std::string("sigaction fails: ") + std::strerror(errno);
  }
  arrived = 0;
  int sent = ::raise(signal_number);
  int error = errno;
  ::sigaction(signal_number, &before, nullptr);
  if (sent != 0) return std::string("it cannot be sent: ") + std::strerror(error);
  return arrived == signal_number ? "" : "it never arrives";
}

}  // namespace

std::vector<signal_row> catchable_interruption_signals(std::string& left_out) {
  std::vector<signal_row> rows;
  for (const signal_row& row : interruption_signals()) {
    if (std::string why = why_not_caught(row.number); !why.empty()) {
      left_out += row.name + " (" + std::to_string(row.number) + "): " + why + "; ";
    } else {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace fwdecrypt::test
