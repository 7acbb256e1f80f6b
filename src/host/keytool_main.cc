// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cstdio>
#include <new>

#include "host/keytool.h"
#include "system/failure.h"
#include "system/standard_streams.h"

int main(int argc, char** argv) {
  // Where /dev/null cannot be opened (a chroot without /dev), a failure like any other, told
  // where standard error is open.
  if (fwdecrypt::open_missing_standard_streams() != 0) {
    fwdecrypt::write_failure(stderr,
                             fwdecrypt::call_failure("Open file fail", fwdecrypt::NULL_DEVICE));
    return 1;
  }
  fwdecrypt::catch_lost_reader_signals();
  try {
    return fwdecrypt::run_keytool(argc, argv, STDIN_FILENO);
  } catch (const std::bad_alloc&) {
    // A key store not yet named goes with the process: a failure like any other.
    std::fputs("Out of memory\n", stderr);
    return 1;
  }
}
