// SPDX-License-Identifier: Apache-2.0
#include "host/command_start.h"
#include "host/package_tool.h"

// Runs run_package_tool through run_command, whose result becomes the exit status.
int main(int argc, char** argv) {
  return fwdecrypt::run_command(argc, argv, fwdecrypt::run_package_tool);
}
