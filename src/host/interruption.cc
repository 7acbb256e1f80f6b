#include "host/interruption.h"

#include <signal.h>

#include <iterator>

namespace fwdecrypt {
namespace {

constexpr int INTERRUPTIONS[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

volatile sig_atomic_t received = 0;
bool caught[std::size(INTERRUPTIONS)] = {};
bool file_size_signal_ignored = false;

void record(int signal_number) { received = signal_number; }

void set_action(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // Interrupted system calls go on: the run itself decides where to stop.
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

bool at_default(int signal_number) {
  struct sigaction current;
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

}  // namespace

void catch_interruptions() {
  received = 0;
  for (std::size_t i = 0; i < std::size(INTERRUPTIONS); ++i) {
    caught[i] = at_default(INTERRUPTIONS[i]);
    if (caught[i]) set_action(INTERRUPTIONS[i], record);
  }
  file_size_signal_ignored = at_default(SIGXFSZ);
  if (file_size_signal_ignored) set_action(SIGXFSZ, SIG_IGN);
}

bool interrupted() { return received != 0; }

void release_interruptions() {
  for (std::size_t i = 0; i < std::size(INTERRUPTIONS); ++i) {
    if (caught[i]) set_action(INTERRUPTIONS[i], SIG_DFL);
    caught[i] = false;
  }
  if (file_size_signal_ignored) set_action(SIGXFSZ, SIG_DFL);
  file_size_signal_ignored = false;
  if (received != 0) ::raise(received);
}

}  // namespace fwdecrypt
