#include "host/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace fwdecrypt {
namespace {

// The wait status of body run in a forked child that exits with body's result.
int wait_status_of(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child ? status : -1;
}

bool handled_by_default(int signal_number) {
  struct sigaction current;
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

TEST(InterruptionTest, ACaughtSignalWaitsForTheReleaseAndThenEndsTheProcess) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    int status = wait_status_of([&] {
      catch_interruptions();
      ::raise(signal_number);
      if (!interrupted()) return 2;
      release_interruptions();
      return 3;  // never reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
  }
}

TEST(InterruptionTest, WithoutASignalTheDefaultActionsReturn) {
  int status = wait_status_of([] {
    catch_interruptions();
    if (interrupted() || handled_by_default(SIGINT) || handled_by_default(SIGTERM)) return 2;
    release_interruptions();
    return handled_by_default(SIGINT) && handled_by_default(SIGTERM) ? 0 : 3;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A background job started by a shell ignores SIGINT, and must go on doing so.
TEST(InterruptionTest, AnIgnoredSignalStaysIgnored) {
  int status = wait_status_of([] {
    ::signal(SIGINT, SIG_IGN);
    catch_interruptions();
    ::raise(SIGINT);
    if (interrupted()) return 2;
    release_interruptions();
    struct sigaction current;
    ::sigaction(SIGINT, nullptr, &current);
    return current.sa_handler == SIG_IGN ? 0 : 3;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace fwdecrypt
