// SPDX-License-Identifier: Apache-2.0
#include "system/full_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// Drives the transfer loops through pipes and files that return fewer bytes than asked, block or
// are interrupted. pipe_ends owns both ends of a pipe, and a second thread works the far end while
// the test calls read_full or write_full. Closing the write end is what tells a reader that the
// data is over, so each test that reads to the end closes it before it waits for the reader to
// finish.
struct pipe_ends {
  int read_end = -1;
  int write_end = -1;
  pipe_ends() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~pipe_ends() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  void close_write_end() {
    ::close(write_end);
    // Keeps the destructor from closing the number again, which may by then belong to another
    // descriptor.
    write_end = -1;
  }
};

// A writer that hands the bytes over in small pieces, with pauses: every read in between
// comes back short.
void feed_in_pieces(int fd, const std::string& bytes, std::size_t piece) {
  // 100 bytes in pieces of 7 make 14 full writes and a last one of 2, which is why the length is
  // the smaller of piece and remainder.
  for (std::size_t done = 0; done < bytes.size(); done += piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done)),
              static_cast<ssize_t>(std::min(piece, bytes.size() - done)));
  }
}

TEST(FullIoTest, ReadsGatherShortCountsUntilTheEndOfTheFile) {
  struct {
    std::size_t sent;
    std::size_t asked;
  } cases[] = {{100, 100}, {100, 60}, {100, 150}, {0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + " sent, " + std::to_string(c.asked) + " asked");
    pipe_ends p;
    std::string sent = test::pseudo_random_bytes(c.sent, 1);
    std::thread writer([&] {
      feed_in_pieces(p.write_end, sent, 7);
      // With 150 asked and 100 sent, or 10 asked and none sent, read_full returns only because
      // this close ends the stream.
      p.close_write_end();
    });
    std::string got(c.asked, '\0');
    ssize_t n = read_full(p.read_end, got.data(), got.size());
    writer.join();
    std::size_t expected = std::min(c.sent, c.asked);
    ASSERT_EQ(n, static_cast<ssize_t>(expected));
    EXPECT_EQ(got.substr(0, expected), sent.substr(0, expected));
  }
}

TEST(FullIoTest, PreadReadsAtItsOffsetAndLeavesTheFileOffset) {
  test::temp_dir dir;
  std::string bytes = test::pseudo_random_bytes(5000, 2);
  test::write_file(dir / "f", bytes);
  int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string got(1000, '\0');
  // The file ends at 5000, so only 500 of the 1000 bytes asked for at 4500 exist.
  EXPECT_EQ(pread_full(fd, got.data(), got.size(), 4500), 500);
  EXPECT_EQ(got.substr(0, 500), bytes.substr(4500));
  EXPECT_EQ(pread_full(fd, got.data(), got.size(), 100), 1000);
  EXPECT_EQ(got, bytes.substr(100, 1000));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ::close(fd);
}

TEST(FullIoTest, WritesMoreThanAPipeTakesAtOnce) {
  pipe_ends p;
  std::string sent = test::pseudo_random_bytes(1 << 20, 3);
  std::string received;
  // The reader has to run during the write: the megabyte exceeds a pipe's usual capacity, and
  // write_full would wait forever for room.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(p.read_end, buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  EXPECT_EQ(write_full(p.write_end, sent.data(), sent.size()), 0);
  // The reader's loop stops only at the end of the stream, so joining before this close would
  // hang.
  p.close_write_end();
  reader.join();
  EXPECT_EQ(received, sent);
}

// A write that fails comes back as its error number, for the caller's message: a full
// device's, a pipe nobody reads any more (SIGPIPE ignored, as the tools' streams have it), and
// a positioned write to a pipe.
TEST(FullIoTest, AFailedWriteReturnsItsErrorNumber) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
  const std::string bytes(100, 'w');
  pipe_ends unread;
  ::close(unread.read_end);
  unread.read_end = -1;
  pipe_ends seekless;
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct {
    const char* name;
    int written;
    int error;
  } cases[] = {
      {"a full device", write_full(full, bytes.data(), bytes.size()), ENOSPC},
      {"a pipe without a reader", write_full(unread.write_end, bytes.data(), bytes.size()), EPIPE},
      {"a pipe at an offset", pwrite_full(seekless.write_end, bytes.data(), bytes.size(), 0),
       ESPIPE},
  };
  ::close(full);
  ASSERT_EQ(::sigaction(SIGPIPE, &saved, nullptr), 0);
  for (const auto& c : cases) EXPECT_EQ(c.written, c.error) << c.name;
}

// A descriptor in non-blocking mode, as a parent may hand one over, is waited for: reading
// and writing go on until all has moved, as on a blocking one.
TEST(FullIoTest, ANonBlockingPipeIsWaitedFor) {
  pipe_ends p;
  ASSERT_EQ(::fcntl(p.read_end, F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(p.write_end, F_SETFL, O_NONBLOCK), 0);
  std::string sent = test::pseudo_random_bytes(1 << 20, 4);
  std::string received(sent.size() + 1, '\0');
  ssize_t n = -1;
  std::thread reader([&] {
    n = read_full(p.read_end, received.data(), received.size());
    received.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(write_full(p.write_end, sent.data(), sent.size()), 0) << errno;
  p.close_write_end();
  reader.join();
  EXPECT_EQ(n, static_cast<ssize_t>(sent.size())) << errno;
  EXPECT_TRUE(received == sent);
}

// Does nothing, but has to be installed: an ignored signal would not interrupt the read, and
// SIGALRM's default action ends the process.
void on_alarm(int) {}

// A signal caught without SA_RESTART interrupts a blocked read; the read goes on.
TEST(FullIoTest, AnInterruptedReadGoesOn) {
  struct sigaction action {};
  action.sa_handler = on_alarm;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
  pipe_ends p;
  // Only this thread, blocked in the read, may take the signal.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  // Started while SIGALRM is blocked, because a new thread inherits its creator's signal mask.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::write(p.write_end, "abcd", 4), 4);
  });
  ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  struct itimerval timer {};
  // The alarm comes after 20 ms and the bytes after 200 ms, so the signal should find the read
  // waiting on an empty pipe. The interval stays zero, so it fires once.
  timer.it_value.tv_usec = 20000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  char got[4];
  ssize_t n = read_full(p.read_end, got, sizeof got);
  writer.join();
  ::sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(got, 4), "abcd");
}

}  // namespace
}  // namespace fwdecrypt
