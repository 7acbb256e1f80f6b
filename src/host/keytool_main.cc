// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include "host/keytool.h"
#include "system/standard_streams.h"

// Prepares the standard streams, then exits with run_keytool's status.
int main(int argc, char** argv) {
  // Comes first, as a key store opened later could otherwise get descriptor 0, 1 or 2.
  if (fwdecrypt::open_missing_standard_streams() != 0) return fwdecrypt::STREAMS_UNAVAILABLE;
  fwdecrypt::catch_lost_reader_signals();
  return fwdecrypt::run_keytool(argc, argv, STDIN_FILENO);
}
