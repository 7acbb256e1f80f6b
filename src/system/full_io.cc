// SPDX-License-Identifier: Apache-2.0
#include "system/full_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fwdecrypt {
namespace {

// A pipe, socket or terminal handed over in non-blocking mode (a shell's or a parent's
// choice, shared through the open file) answers EAGAIN where a blocking one would wait: the
// transfer waits for it instead. A regular file's EAGAIN (a lease) is left to the caller, since
// poll would call it ready at once. Returns whether fd became ready (errno tells why not:
// the transfer's own EAGAIN where it does not wait).
[[nodiscard]] bool waited_for(int fd, short events) {
  int not_ready = errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
    errno = not_ready;
    return false;
  }
  struct pollfd ready = {fd, events, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Calls step(done) until size bytes have moved, the step returns 0 or it fails; retries
// interrupted steps, and waits for a descriptor that is not ready (events says for what).
// Returns the bytes moved, or -1.
template <typename Step>
[[nodiscard]] ssize_t transfer(int fd, short events, std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waited_for(fd, events)) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The error number of a write that moved written of size bytes: a failed call's errno, read
// straight after it; for one that took fewer bytes than asked and then nothing, ENOSPC, as the
// kernel says of a full disk.
[[nodiscard]] int whole_or_failed(ssize_t written, std::size_t size) {
  if (written < 0) return errno;
  if (static_cast<std::size_t>(written) < size) return ENOSPC;
  return 0;
}

}  // namespace

ssize_t read_full(int fd, void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer(fd, POLLIN, size,
                  [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

ssize_t pread_full(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer(fd, POLLIN, size, [&](std::size_t done) {
    return ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
  });
}

int write_full(int fd, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return whole_or_failed(
      transfer(fd, POLLOUT, size,
               [&](std::size_t done) { return ::write(fd, bytes + done, size - done); }),
      size);
}

int pwrite_full(int fd, const void* buffer, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return whole_or_failed(transfer(fd, POLLOUT, size,
                                  [&](std::size_t done) {
                                    return ::pwrite(fd, bytes + done, size - done,
                                                    offset + static_cast<off_t>(done));
                                  }),
                         size);
}

}  // namespace fwdecrypt
