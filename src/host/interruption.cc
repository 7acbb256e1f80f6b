#include "host/interruption.h"

#include <signal.h>

#include <iterator>

#include "system/signal_action.h"

namespace fwdecrypt {
namespace {

constexpr int INTERRUPTIONS[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

volatile sig_atomic_t received = 0;
bool caught[std::size(INTERRUPTIONS)] = {};
bool file_size_signal_ignored = false;

void record(int signal_number) { received = signal_number; }

}  // namespace

void catch_interruptions() {
  received = 0;
  for (std::size_t i = 0; i < std::size(INTERRUPTIONS); ++i) {
    caught[i] = signal_at_default(INTERRUPTIONS[i]);
    if (caught[i]) set_restarting_action(INTERRUPTIONS[i], record);
  }
  file_size_signal_ignored = signal_at_default(SIGXFSZ);
  if (file_size_signal_ignored) set_restarting_action(SIGXFSZ, SIG_IGN);
}

bool interrupted() { return received != 0; }

void release_interruptions() {
  for (std::size_t i = 0; i < std::size(INTERRUPTIONS); ++i) {
    if (caught[i]) set_restarting_action(INTERRUPTIONS[i], SIG_DFL);
    caught[i] = false;
  }
  if (file_size_signal_ignored) set_restarting_action(SIGXFSZ, SIG_DFL);
  file_size_signal_ignored = false;
  if (received != 0) ::raise(received);
}

}  // namespace fwdecrypt
