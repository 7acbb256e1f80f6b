// SPDX-License-Identifier: Apache-2.0
#include "system/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using test::in_child;

std::string target_of(int fd) {
  // readlink adds no terminator: the zeroed array and the byte held back from its size end the
  // string.
  char target[PATH_MAX] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  return ::readlink(link.c_str(), target, sizeof target - 1) < 0 ? "" : target;
}

int access_mode(int fd) { return ::fcntl(fd, F_GETFL) & O_ACCMODE; }

TEST(StandardStreamsTest, ClosedDescriptorsAreOpenedOnTheNullDevice) {
  // Where 0 and 1 are both closed, 0 must be opened first: open takes the lowest free number, so
  // an attempt on 1 would land on 0.
  const std::vector<int> cases[] = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(testing::PrintToString(closed));
    int status = in_child([&] {
      int log = ::dup(STDERR_FILENO);
      for (int fd : closed) ::close(fd);
      // Each check returns its own number, so the status in a failure tells which step went wrong.
      if (open_missing_standard_streams() != 0) return 10;
      for (int fd : closed) {
        if (target_of(fd) != "/dev/null") return 11;
        if (access_mode(fd) != (fd == 0 ? O_RDONLY : O_WRONLY)) return 12;
      }
      // The next file opened must not take a standard number.
      int next = ::open("/dev/zero", O_RDONLY);
      ::close(log);
      return next > STDERR_FILENO ? 0 : 13;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(StandardStreamsTest, LostReaderSignalsAreCaughtUnlessIgnored) {
  int status = in_child([] {
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_IGN);
    catch_lost_reader_signals();
    struct sigaction pipe_action;
    struct sigaction hangup_action;
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    ::sigaction(SIGHUP, nullptr, &hangup_action);
    // Caught, not ignored: an exec resets it for the programs started later.
    if (pipe_action.sa_handler == SIG_DFL || pipe_action.sa_handler == SIG_IGN) return 10;
    // SIGHUP was ignored before the call, so signal_at_default is false for it and no handler is
    // set.
    if (hangup_action.sa_handler != SIG_IGN) return 11;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 12;
    ::close(pipe_fds[0]);
    // Without the handler this write ends the process.
    if (::write(pipe_fds[1], "x", 1) != -1 || errno != EPIPE) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(StandardStreamsTest, OnlyOutputsNobodyReadsAreDetached) {
  // Each pair: [0] the reading end, [1] what standard output or error becomes.
  auto make_pipe = [](int ends[2]) { return ::pipe(ends); };
  auto make_socket = [](int ends[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends); };
  for (bool sockets : {false, true}) {
    SCOPED_TRACE(sockets ? "sockets" : "pipes");
    int status = in_child([&] {
      catch_lost_reader_signals();
      // gone loses its reading end and kept doesn't, so one call must redirect standard output and
      // leave standard error alone.
      int gone[2];
      int kept[2];
      if ((sockets ? make_socket(gone) : make_pipe(gone)) != 0 ||
          (sockets ? make_socket(kept) : make_pipe(kept)) != 0) {
        return 10;
      }
      ::close(gone[0]);
      ::dup2(gone[1], STDOUT_FILENO);
      ::dup2(kept[1], STDERR_FILENO);
      // The link names a pipe or socket by its inode number, so the same text later means the same
      // object is still open there.
      std::string kept_target = target_of(STDERR_FILENO);
      detach_readerless_outputs();
      if (target_of(STDOUT_FILENO) != "/dev/null") return 11;
      if (target_of(STDERR_FILENO) != kept_target) return 12;
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(StandardStreamsTest, OutputThatCannotBeWrittenIsAFailure) {
  test::temp_dir dir;
  std::string err_file = dir / "err";
  int status = in_child([&] {
    // /dev/full opens normally but fails each write with ENOSPC, the 28 in the expected message.
    if (!std::freopen("/dev/full", "w", stdout)) return 10;
    if (!std::freopen(err_file.c_str(), "w", stderr)) return 11;
    std::printf("a fingerprint\n");
    return flush_standard_output() == -1 ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::read_file(err_file), "Write standard output fail (28:No space left on device)\n");
}

TEST(StandardStreamsTest, AWriteThatFailedBeforeTheLastFlushIsAFailure) {
  test::temp_dir dir;
  std::string err_file = dir / "err";
  int status = in_child([&] {
    if (!std::freopen("/dev/full", "w", stdout)) return 10;
    if (!std::freopen(err_file.c_str(), "w", stderr)) return 11;
    // More than a buffer: the library writes, and fails, while printing.
    std::string line(BUFSIZ, 'x');
    for (int i = 0; i < 4; ++i) std::printf("%s\n", line.c_str());
    // Without the error flag already set, the ferror branch of flush_standard_output would not be
    // put to the test.
    if (!std::ferror(stdout)) return 12;
    // Now the last flush itself succeeds.
    int null_device = ::open("/dev/null", O_WRONLY);
    // dup2 changes the descriptor under the stream and keeps its error flag; another freopen would
    // clear it.
    if (null_device < 0 || ::dup2(null_device, STDOUT_FILENO) < 0) return 13;
    std::printf("the last line\n");
    return flush_standard_output() == -1 ? 0 : 14;
  });
  EXPECT_EQ(status, 0);
  // Only the start is compared, as this message is built without the errno of a call.
  EXPECT_EQ(test::read_file(err_file).rfind("Write standard output fail", 0), 0u);
}

}  // namespace
}  // namespace fwdecrypt
