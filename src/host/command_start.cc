// SPDX-License-Identifier: Apache-2.0
#include "host/command_start.h"

#include <cstdio>
#include <new>

#include "system/failure.h"
#include "system/standard_streams.h"

namespace fwdecrypt {

int run_command(int argc, char** argv, int (*run)(int argc, char** argv)) {
  // Where /dev/null cannot be opened (a chroot without /dev), a failure like any other, told
  // where standard error is open.
  if (open_missing_standard_streams() != 0) {
    write_failure(stderr, call_failure(OPEN_FILE_FAIL, NULL_DEVICE));
    return 1;
  }
  catch_lost_reader_signals();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory\n", stderr);
    return 1;
  }
}

}  // namespace fwdecrypt
