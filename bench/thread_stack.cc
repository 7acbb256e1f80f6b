// SPDX-License-Identifier: Apache-2.0
// The stack size that the tool's worker threads get in this build, read back from a thread
// started as the tool starts them (the C library's minimum may raise it): bench.sh prints it
// beside the heap figures, which do not include the stacks.
// usage: thread_stack
#include <pthread.h>

#include <cstdio>

#include "decrypt/parallel_decryption.h"

namespace {

void* print_own_stack_size(void*) {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  std::printf("%zu\n", size);
  return nullptr;
}

}  // namespace

int main() {
  pthread_t thread;
  if (fwdecrypt::start_small_thread(&thread, print_own_stack_size, nullptr) != 0) return 1;
  return pthread_join(thread, nullptr) == 0 ? 0 : 1;
}
