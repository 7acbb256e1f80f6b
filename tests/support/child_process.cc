// SPDX-License-Identifier: Apache-2.0
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace fwdecrypt::test {

int wait_status_of(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int result = body();
    std::fflush(nullptr);
    ::_exit(result);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child ? status : -1;
}

int in_child(const std::function<int()>& body) {
  int status = wait_status_of(body);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fwdecrypt::test
