// SPDX-License-Identifier: Apache-2.0
#include "host/held_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/interruption.h"
#include "system/full_io.h"
#include "system/standard_streams.h"

namespace fwdecrypt {
namespace {

std::FILE* own_stream = nullptr;  // standard output's own, while this one stands in
bool holding = false;
std::string held;

// The stream's writer. A write that a caught signal interrupts starts the holding; an EINTR
// with no such signal (one whose handler lets the run go on) is tried again, as every other
// write is; any other failure is kept, and the stream reports it.
ssize_t write_or_hold(void*, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (!holding && done < size) {
    ssize_t n = ::write(STDOUT_FILENO, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      holding = interrupted();
    } else {
      // A write that takes nothing and says nothing is told as an I/O error.
      remember_output_error(n == 0 ? EIO : errno);
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
  }
  if (done < size) held.append(bytes + done, size - done);
  return static_cast<ssize_t>(size);
}

}  // namespace

void hold_output_through_interruptions() {
  if (own_stream != nullptr) return;
  std::fflush(stdout);
  cookie_io_functions_t calls = {nullptr, write_or_hold, nullptr, nullptr};
  std::FILE* stream = ::fopencookie(nullptr, "w", calls);
  if (stream == nullptr) return;
  // A terminal still sees each line as it is printed.
  if (::isatty(STDOUT_FILENO)) std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  own_stream = stdout;
  stdout = stream;
}

std::size_t held_bytes() { return held.size(); }

void drop_held_after(std::size_t size) {
  if (size < held.size()) held.resize(size);
}

void end_holding() {
  holding = false;
  std::string bytes;
  bytes.swap(held);
  if (int error = write_full(STDOUT_FILENO, bytes.data(), bytes.size())) {
    remember_output_error(error);
  }
  if (own_stream == nullptr) return;
  std::FILE* stream = stdout;
  std::fflush(stream);
  stdout = own_stream;
  own_stream = nullptr;
  std::fclose(stream);  // closes no descriptor: the stream has none of its own
}

}  // namespace fwdecrypt
