// SPDX-License-Identifier: Apache-2.0
#include "system/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system/failure.h"
#include "system/signal_action.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

int output_error = 0;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens /dev/null exactly on fd, which must be closed: the lowest free number is taken.
[[nodiscard]] int open_null_on(int fd) {
  int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
  int opened = ::open(NULL_DEVICE, flags | O_NOCTTY);
  if (opened == fd) return 0;
  if (opened >= 0) ::close(opened);
  return -1;
}

void empty_handler(int) {}

void catch_if_default(int signal_number) {
  // A signal that cannot be caught keeps its default, as it would have without this.
  if (signal_at_default(signal_number)) {
    static_cast<void>(set_restarting_action(signal_number, empty_handler));
  }
}

// A pipe whose reader has gone reports POLLERR; a socket whose peer has gone (a daemon
// logging through one) reports POLLHUP. Writing to either raises SIGPIPE.
bool is_readerless(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  short gone = S_ISFIFO(st.st_mode) ? POLLERR : S_ISSOCK(st.st_mode) ? (POLLERR | POLLHUP) : 0;
  struct pollfd probe = {fd, 0, 0};
  return gone != 0 && ::poll(&probe, 1, 0) == 1 && (probe.revents & gone) != 0;
}

void reopen_on_null(int fd) {
  unique_fd null_device(::open(NULL_DEVICE, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (null_device.valid()) ::dup2(null_device.get(), fd);
}

}  // namespace

int open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_open(fd) && open_null_on(fd) != 0) return -1;
  }
  return 0;
}

void catch_lost_reader_signals() {
  catch_if_default(SIGPIPE);
  catch_if_default(SIGHUP);
}

void detach_readerless_outputs() {
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (is_readerless(fd)) reopen_on_null(fd);
  }
}

void remember_output_error(int error) { output_error = error; }

std::optional<failure> flush_standard_output_quietly() {
  std::optional<failure> unwritten;
  if (std::fflush(stdout) != 0) {
    unwritten = call_failure("Write standard output fail");
  } else if (std::ferror(stdout) || output_error != 0) {
    // An earlier write failed; its errno is gone, unless it was remembered.
    unwritten = output_error != 0 ? call_failure(output_error, "Write standard output fail")
                                  : failure_of("Write standard output fail");
  }
  if (unwritten) {
    std::clearerr(stdout);
    output_error = 0;
  }
  return unwritten;
}

}  // namespace fwdecrypt
