// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cstdio>
#include <new>

#include "host/keytool.h"
#include "system/standard_streams.h"

int main(int argc, char** argv) {
  if (fwdecrypt::open_missing_standard_streams() != 0) return fwdecrypt::STREAMS_UNAVAILABLE;
  fwdecrypt::catch_lost_reader_signals();
  try {
    return fwdecrypt::run_keytool(argc, argv, STDIN_FILENO);
  } catch (const std::bad_alloc&) {
    // A key store not yet named goes with the process: a failure like any other.
    std::fputs("Out of memory\n", stderr);
    return 1;
  }
}
