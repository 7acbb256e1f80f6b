// SPDX-License-Identifier: Apache-2.0
// Built when configuring against a device root: the headers it includes and the files it
// links name where the compiler takes the C library from. It uses the C++ runtime, so that
// the runtime's own needs of the C library are linked too.
#include <stdio.h>

#include <stdexcept>

int main(int argc, char**) {
  try {
    if (argc > 1) throw std::runtime_error("probe");
  } catch (const std::exception& failure) {
    puts(failure.what());
  }
  return 0;
}
