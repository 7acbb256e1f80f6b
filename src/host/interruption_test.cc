#include "host/interruption.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <utility>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// The wait status of body run in a forked child that exits with body's result.
int wait_status_of(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child ? status : -1;
}

// The same for a body that is to end by a signal, given a way to say that it got as far as
// the point where the signal should end it: {wait status, whether it got there}.
std::pair<int, bool> ending_of(const std::function<int(const std::function<void()>&)>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return {-1, false};
  int status = wait_status_of([&] {
    ::close(ends[0]);
    return body([&] { (void)!::write(ends[1], "x", 1); });
  });
  ::close(ends[1]);
  char mark;
  bool got_there = ::read(ends[0], &mark, 1) == 1;
  ::close(ends[0]);
  return {status, got_there};
}

bool handled_by_default(int signal_number) {
  struct sigaction current;
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

// Every asynchronous signal whose default action ends the process.
constexpr int INTERRUPTIONS[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

TEST(InterruptionTest, ACaughtSignalWaitsForTheReleaseAndThenEndsTheProcess) {
  for (int signal_number : INTERRUPTIONS) {
    SCOPED_TRACE(signal_number);
    auto [status, released] = ending_of([&](const std::function<void()>& releasing) {
      ::prctl(PR_SET_DUMPABLE, 0);  // SIGQUIT and SIGXCPU would leave a core dump
      catch_interruptions();
      ::raise(signal_number);
      if (!interrupted()) return 2;
      releasing();
      release_interruptions();
      return 3;  // never reached
    });
    EXPECT_TRUE(released);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
  }
}

TEST(InterruptionTest, WithoutASignalTheDefaultActionsReturn) {
  int status = wait_status_of([] {
    catch_interruptions();
    for (int signal_number : INTERRUPTIONS) {
      if (interrupted() || handled_by_default(signal_number)) return 2;
    }
    release_interruptions();
    for (int signal_number : INTERRUPTIONS) {
      if (!handled_by_default(signal_number)) return 3;
    }
    return handled_by_default(SIGXFSZ) ? 0 : 4;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A handler that records and returns would bring a fault back to its instruction forever;
// SIGHUP and SIGPIPE are the standard streams' to handle.
TEST(InterruptionTest, FaultsHangupsAndBrokenPipesAreLeftAsTheyAre) {
  // Compared with what they were before, not with the default: a sanitizer's runtime installs
  // its own handlers for the faults.
  int status = wait_status_of([] {
    constexpr int LEFT_ALONE[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
                                  SIGTRAP, SIGSYS, SIGHUP, SIGPIPE};
    struct sigaction before[std::size(LEFT_ALONE)];
    for (std::size_t i = 0; i < std::size(LEFT_ALONE); ++i) {
      if (::sigaction(LEFT_ALONE[i], nullptr, &before[i]) != 0) return 100;
    }
    catch_interruptions();
    for (std::size_t i = 0; i < std::size(LEFT_ALONE); ++i) {
      struct sigaction now;
      if (::sigaction(LEFT_ALONE[i], nullptr, &now) != 0) return 101;
      if (now.sa_handler != before[i].sa_handler || now.sa_flags != before[i].sa_flags) {
        return LEFT_ALONE[i];
      }
    }
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A file-size limit fails the write that crosses it, so that the run can take its
// temporaries away; afterwards the limit kills again, as it would any program.
TEST(InterruptionTest, AFileSizeLimitFailsTheWriteMeanwhile) {
  test::temp_dir dir;
  std::string file = dir / "limited";
  auto [status, released] = ending_of([&](const std::function<void()>& releasing) {
    struct rlimit limit = {512, 512};
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    char buffer[1024] = {};
    catch_interruptions();
    ssize_t first = ::write(fd, buffer, sizeof buffer);
    ssize_t second = ::write(fd, buffer, sizeof buffer);
    if (first != 512 || second != -1 || errno != EFBIG || interrupted()) return 3;
    releasing();
    release_interruptions();
    (void)!::write(fd, buffer, sizeof buffer);
    return 4;  // never reached
  });
  EXPECT_TRUE(released);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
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
