// SPDX-License-Identifier: Apache-2.0
#include "host/interruption.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "host/held_output.h"
#include "support/child_process.h"
#include "support/interruption_signals.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using test::wait_status_of;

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

TEST(InterruptionTest, ACaughtSignalWaitsForTheReleaseAndThenEndsTheProcess) {
  std::string left_out;
  for (const auto& [signal_number, name] : test::catchable_interruption_signals(left_out)) {
    SCOPED_TRACE(name);
    auto [status, released] = ending_of([&](const std::function<void()>& releasing) {
      ::prctl(PR_SET_DUMPABLE, 0);  // SIGQUIT, SIGTRAP and others would leave a core dump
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
  if (!left_out.empty()) GTEST_SKIP() << "not tried: " << left_out;
}

TEST(InterruptionTest, WithoutASignalTheDefaultActionsReturn) {
  std::string left_out;
  auto rows = test::catchable_interruption_signals(left_out);
  int status = wait_status_of([&] {
    catch_interruptions();
    for (const auto& row : rows) {
      if (interrupted() || handled_by_default(row.number)) return 2;
    }
    release_interruptions();
    for (const auto& row : rows) {
      if (!handled_by_default(row.number)) return 3;
    }
    return handled_by_default(SIGXFSZ) ? 0 : 4;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (!left_out.empty()) GTEST_SKIP() << "not tried: " << left_out;
}

// The scope releases as it ends: a signal that came meanwhile ends the process there. Left by
// an exception, it leaves the signals caught and the process goes on to its own end.
TEST(InterruptionTest, TheScopeReleasesAsItEndsButNotByAnException) {
  int ended = wait_status_of([] {
    {
      interruption_scope interruptions;
      ::raise(SIGTERM);
      if (!interrupted()) return 2;
    }
    return 3;  // never reached
  });
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
  int thrown = wait_status_of([] {
    try {
      interruption_scope interruptions;
      ::raise(SIGTERM);
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
      return interrupted() && !handled_by_default(SIGTERM) ? 0 : 4;
    }
  });
  EXPECT_TRUE(WIFEXITED(thrown) && WEXITSTATUS(thrown) == 0) << thrown;
}

// A handler that records and returns would bring a fault back to its instruction forever;
// SIGHUP and SIGPIPE are the standard streams' to handle; the rest do not end a process.
TEST(InterruptionTest, FaultsHangupsAndBrokenPipesAreLeftAsTheyAre) {
  // Compared with what they were before, not with the default: a sanitizer's runtime installs
  // its own handlers for the faults.
  int status = wait_status_of([] {
    constexpr int LEFT_ALONE[] = {SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,  SIGABRT, SIGHUP, SIGPIPE,
                                  SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH};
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

// The faults, each caused the way a process causes it to itself. Each returns false where it
// cannot be caused here, and true where it was and the process goes on.
bool breakpoint() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#elif defined(__aarch64__)
  asm volatile("brk #0");
#elif defined(__arm__)
  asm volatile("bkpt #0");
#else
  return false;
#endif
  return true;
}

// A seccomp filter that traps getppid, which no runtime here calls by itself.
bool trapped_system_call() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getppid, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return false;  // qemu-user refuses filters: they would apply to the emulator itself
  }
  ::syscall(__NR_getppid);
  return true;
}

bool protected_page_write() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  *static_cast<volatile char*>(page) = 1;
  return true;
}

// A mapping of an empty file has no page to read.
bool read_past_the_end_of_a_mapped_file() {
  int fd = ::memfd_create("empty", 0);
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (fd < 0 || page == MAP_FAILED) return false;
  (void)*static_cast<volatile char*>(page);
  return true;
}

bool illegal_instruction() {
#if defined(__aarch64__)
  asm volatile("udf #0");  // its __builtin_trap is a breakpoint
#else
  __builtin_trap();
#endif
  return true;
}

bool division_by_zero() {
#if defined(__x86_64__) || defined(__i386__)
  volatile int one = 1;  // 1 / x is a comparison to the compiler, not a division
  volatile int zero = 0;
  volatile int quotient = one / zero;
  (void)quotient;
  return true;
#else
  return false;  // ARM's division by zero gives 0
#endif
}

bool abort_call() { std::abort(); }

// The kernel raises the fault while it is caught: it must still end the process, not be
// taken for an interruption and returned from.
TEST(InterruptionTest, AFaultTheProcessCausesEndsItByItsSignal) {
  constexpr int NOT_CAUSED = 77;
  const struct {
    const char* name;
    int signal_number;
    bool (*cause)();
    const char* why_not_caused;
  } FAULTS[] = {
      {"breakpoint", SIGTRAP, breakpoint, "no breakpoint instruction known here"},
      {"seccomp trap", SIGSYS, trapped_system_call, "no seccomp filter here"},
      {"protected page", SIGSEGV, protected_page_write, "mmap fails"},
      {"mapped file's end", SIGBUS, read_past_the_end_of_a_mapped_file, "mmap fails"},
      {"illegal instruction", SIGILL, illegal_instruction, ""},
      {"division by zero", SIGFPE, division_by_zero, "division by zero does not trap here"},
      {"abort()", SIGABRT, abort_call, ""}};
  std::string left_out;
  for (const auto& fault : FAULTS) {
    SCOPED_TRACE(fault.name);
    if (!handled_by_default(fault.signal_number)) {
      left_out += std::string(fault.name) + ": a sanitizer's runtime handles its signal; ";
      continue;
    }
    int status = wait_status_of([&] {
      ::prctl(PR_SET_DUMPABLE, 0);         // no core dump
      struct rlimit cpu_seconds = {2, 2};  // a fault taken for an interruption comes back forever
      ::setrlimit(RLIMIT_CPU, &cpu_seconds);
      catch_interruptions();
      return fault.cause() ? 0 : NOT_CAUSED;
    });
    if (WIFEXITED(status) && WEXITSTATUS(status) == NOT_CAUSED) {
      left_out += std::string(fault.name) + ": " + fault.why_not_caused + "; ";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == fault.signal_number) << status;
  }
  if (!left_out.empty()) GTEST_SKIP() << "not tried: " << left_out;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// Lines printed before the signal are written out before the process ends by it, where
// standard output keeps them in its buffer: a file or a pipe.
TEST(InterruptionTest, LinesPrintedBeforeTheSignalAreWrittenOut) {
  test::temp_dir dir;
  for (bool to_file : {true, false}) {
    SCOPED_TRACE(to_file ? "a file" : "a pipe");
    int ends[2] = {-1, -1};
    if (to_file) {
      ends[0] = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      ends[1] = ::dup(ends[0]);
    } else {
      ASSERT_EQ(::pipe(ends), 0);
    }
    ASSERT_GE(ends[1], 0);
    int status = wait_status_of([&] {
      ::dup2(ends[1], STDOUT_FILENO);
      std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);  // whatever these tests' own output is
      std::printf("first line\nsecond line\n");
      catch_interruptions();
      ::raise(SIGTERM);
      release_interruptions();
      return 2;  // never reached
    });
    ::close(ends[1]);
    ::lseek(ends[0], 0, SEEK_SET);  // the file's offset is where the child left it
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(read_all(ends[0]), "first line\nsecond line\n");
    ::close(ends[0]);
  }
}

// A child whose standard output is a new pipe, with the interruptions caught: 0 in the child;
// in the parent the child's id (or -1), and reader the pipe's reading end.
pid_t fork_printing_into_pipe(int& reader) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  std::fflush(stdout);  // else the child would print this process's pending lines again
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    catch_interruptions();
    return 0;
  }
  ::close(ends[1]);
  reader = ends[0];
  return child;
}

// A signal that comes while standard output waits on a slow pipe: every line printed before
// the run stopped reaches the reader whole, in order, and the process ends by the signal.
TEST(InterruptionTest, LinesWaitingOnASlowPipeAreWrittenWhole) {
  int reader = -1;
  pid_t child = fork_printing_into_pipe(reader);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // More than the pipe takes, so that a write waits when the timer's signal comes.
    struct itimerval soon = {{0, 0}, {0, 100 * 1000}};
    ::setitimer(ITIMER_REAL, &soon, nullptr);
    for (int i = 0; i < 100000 && !interrupted(); ++i) std::printf("line %d of the run\n", i);
    release_interruptions();
    ::_exit(2);  // never reached
  }
  ::usleep(400 * 1000);  // the reader comes late
  std::string text = read_all(reader);
  ::close(reader);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::string expected;
  for (int i = 0; expected.size() < text.size(); ++i) {
    expected += "line " + std::to_string(i) + " of the run\n";
  }
  EXPECT_TRUE(text == expected) << text.size() << " bytes, " << expected.size() << " expected";
}

void note_signal(int) {}

// A write of standard output that a signal outside the interruptions interrupts (one with a
// handler of its own, which lets the run go on) is tried again, as every other write is:
// nothing is held back for a signal that never came, and every line reaches the reader.
TEST(InterruptionTest, AWriteInterruptedByAnotherSignalIsTriedAgain) {
  constexpr int LINES = 100000;  // more than the pipe takes: the writes wait for the reader
  int reader = -1;
  pid_t child = fork_printing_into_pipe(reader);
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action = {};
    action.sa_handler = note_signal;  // without SA_RESTART: a waiting write fails with EINTR
    ::sigaction(SIGWINCH, &action, nullptr);
    for (int i = 0; i < LINES; ++i) std::printf("line %d of the run\n", i);
    bool written = std::fflush(stdout) == 0 && !interrupted() && held_bytes() == 0;
    release_interruptions();
    ::_exit(written ? 0 : 1);
  }
  for (int i = 0; i < 5; ++i) {
    ::usleep(50 * 1000);
    ::kill(child, SIGWINCH);
  }
  std::string text = read_all(reader);
  ::close(reader);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string expected;
  for (int i = 0; i < LINES; ++i) expected += "line " + std::to_string(i) + " of the run\n";
  EXPECT_TRUE(text == expected) << text.size() << " bytes, " << expected.size() << " expected";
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

// The last flush of an interrupted run may cross a file-size limit: it fails, and the run
// still ends by the signal that came, not by SIGXFSZ.
TEST(InterruptionTest, TheLastFlushPastAFileSizeLimitEndsByTheSignalThatCame) {
  test::temp_dir dir;
  std::string file = dir / "out";
  int status = wait_status_of([&] {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct rlimit limit = {512, 512};
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    catch_interruptions();
    std::printf("%s\n", std::string(1000, 'x').c_str());  // kept in the buffer until the end
    ::raise(SIGTERM);
    release_interruptions();
    return 3;  // never reached
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(test::read_file(file), std::string(512, 'x'));
}

// That failed flush is told by the writer the command gave, before the signal ends the run;
// with none given, nothing is told.
TEST(InterruptionTest, TheLastFlushsFailureGoesToTheCommandsWriter) {
  for (bool given : {true, false}) {
    SCOPED_TRACE(given ? "a writer given" : "none given");
    test::temp_dir dir;
    std::string err = dir / "err";
    int status = wait_status_of([&] {
      if (!std::freopen("/dev/full", "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
        return 2;
      }
      std::setvbuf(stderr, nullptr, _IONBF, 0);  // as it starts: the signal flushes nothing
      tell_last_flush_failure_by(given ? write_on_standard_error : nullptr);
      catch_interruptions();
      std::printf("a line\n");
      ::raise(SIGTERM);
      release_interruptions();
      return 3;  // never reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(test::read_file(err),
              given ? "Write standard output fail (28:No space left on device)\n" : "");
  }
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
