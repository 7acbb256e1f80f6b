// SPDX-License-Identifier: Apache-2.0
#include "e2e/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace fwdecrypt::e2e {

pseudo_terminal::pseudo_terminal(const std::string& command) {
  master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  std::string name = ::ptsname(master_.get());
  slave_.reset(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave_.valid()) throw std::runtime_error("cannot open " + name);
  std::string line = "exec " + command;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    int fd = ::open(name.c_str(), O_RDWR);  // the session's controlling terminal from now on
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
    for (int standard = 0; standard < 3; ++standard) ::dup2(fd, standard);
    ::signal(SIGINT, SIG_DFL);
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

pseudo_terminal::~pseudo_terminal() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void pseudo_terminal::read_some(int timeout_ms) {
  struct pollfd ready = {master_.get(), POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) != 1) return;
  char buffer[4096];
  ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
  if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
}

bool pseudo_terminal::wait_for(const std::string& text) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    read_some(100);
  }
  return true;
}

void pseudo_terminal::type(const std::string& text) {
  if (::write(master_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

int pseudo_terminal::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) read_some(20);
  pid_ = -1;
  for (int i = 0; i < 5; ++i) read_some(20);  // what it wrote last
  return status;
}

struct termios pseudo_terminal::settings() const {
  struct termios now {};
  if (::tcgetattr(slave_.get(), &now) != 0) throw std::runtime_error("tcgetattr failed");
  return now;
}

void pseudo_terminal::set_settings(const struct termios& settings) {
  if (::tcsetattr(slave_.get(), TCSANOW, &settings) != 0) {
    throw std::runtime_error("tcsetattr failed");
  }
}

}  // namespace fwdecrypt::e2e
