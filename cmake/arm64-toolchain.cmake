# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit ARM Linux devices, with Debian's cross compiler and the arm64
# libraries installed multiarch (dpkg --add-architecture arm64; libssl-dev:arm64,
# libgtest-dev:arm64). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The compilers unless given (-DCMAKE_CXX_COMPILER=, -DCMAKE_C_COMPILER=): a device SDK's own
# compiler builds against its root.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Only the arm64 libraries and packages, never the host's; with a device root
# (-DCMAKE_SYSROOT=ROOT, a build system's staging directory or an SDK's sysroot), only the
# root's headers, libraries and packages.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
