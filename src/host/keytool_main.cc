// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include "host/command_start.h"
#include "host/keytool.h"

// Runs run_keytool through run_command, fixing its input to standard input, where tests pass
// pipes.
int main(int argc, char** argv) {
  return fwdecrypt::run_command(argc, argv, [](int count, char** args) {
    return fwdecrypt::run_keytool(count, args, STDIN_FILENO);
  });
}
