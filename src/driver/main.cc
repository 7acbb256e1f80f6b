// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <new>

#include "driver/upgrade_driver.h"
#include "system/standard_streams.h"

int main(int argc, char** argv) {
  if (fwdecrypt::open_missing_standard_streams() != 0) return fwdecrypt::STREAMS_UNAVAILABLE;
  fwdecrypt::catch_lost_reader_signals();
  try {
    return fwdecrypt::run_upgrade(argc, argv);
  } catch (const std::bad_alloc&) {
    // Each file's own shortage is told at that file, and the walk goes on; one outside them
    // (the key, the walk's start, the handoff) ends the run as an unusable key store does.
    std::fputs("Out of memory\n", stderr);
    std::fflush(stdout);
    return -1;
  }
}
