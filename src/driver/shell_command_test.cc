// SPDX-License-Identifier: Apache-2.0
#include "driver/shell_command.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/test_support.h"

#ifndef __NR_clone3
#define __NR_clone3 435  // the same number on every architecture
#endif

namespace fwdecrypt {
namespace {

using test::in_child;

// A line "NAME:\tHEX" of /proc/PID/status as its bits.
unsigned long long status_mask(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + ":", 0) == 0)
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  return 0;
}

bool has(unsigned long long mask, int signal_number) { return (mask >> (signal_number - 1)) & 1; }

// The shell runs the line as sh -c gives it, while this process ignores SIGINT and SIGQUIT and
// blocks SIGCHLD; afterwards each is as it was.
TEST(ShellCommandTest, RunsTheLineAsSystemDoes) {
  test::temp_dir dir;
  std::string seen = dir / "seen";
  int status = in_child([&] {
    run_ignoring_status("printf '%s\\n' \"$0\" > '" + seen + "'; cat /proc/$PPID/status >> '" +
                        seen + "'; kill -INT $PPID; kill -QUIT $PPID; exit 3");
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_DFL) return 10;
    ::sigaction(SIGQUIT, nullptr, &now);
    if (now.sa_handler != SIG_DFL) return 11;
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGCHLD) ? 12 : 0;
  });
  EXPECT_EQ(status, 0);
  std::string text = test::read_file(seen);
  EXPECT_EQ(text.rfind("sh\n", 0), 0u) << text;
  EXPECT_TRUE(has(status_mask(text, "SigIgn"), SIGINT));
  EXPECT_TRUE(has(status_mask(text, "SigIgn"), SIGQUIT));
  EXPECT_TRUE(has(status_mask(text, "SigBlk"), SIGCHLD));
}

void note_interruption(int) {}

// A caught signal that interrupts the wait does not end it: the command still runs to its end.
TEST(ShellCommandTest, WaitsThroughAnInterruptingSignal) {
  test::temp_dir dir;
  std::string late = dir / "late";
  int status = in_child([&] {
    struct sigaction interrupting {};
    interrupting.sa_handler = note_interruption;  // no SA_RESTART: waitpid fails with EINTR
    sigemptyset(&interrupting.sa_mask);
    ::sigaction(SIGUSR1, &interrupting, nullptr);
    run_ignoring_status("kill -USR1 $PPID; sleep 0.2; echo late > '" + late + "'");
    return ::access(late.c_str(), F_OK) == 0 ? 0 : 20;
  });
  EXPECT_EQ(status, 0);
}

// Installs a filter that answers clone3 with EPERM, as older container seccomp profiles do.
// Returns 0, or -1 where this process cannot have one (under qemu-user, for one).
int refuse_clone3() {
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
                              program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0 ? 0 : -1;
}

TEST(ShellCommandTest, RunsWhereClone3IsRefused) {
  test::temp_dir dir;
  std::string ran = dir / "ran";
  int status = in_child([&] {
    if (refuse_clone3() != 0) return 30;
    run_ignoring_status("echo ran > '" + ran + "'");
    return ::access(ran.c_str(), F_OK) == 0 ? 0 : 31;
  });
  if (status == 30) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace fwdecrypt
