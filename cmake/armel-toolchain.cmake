# SPDX-License-Identifier: Apache-2.0
# Cross build for older 32-bit ARM devices: ARMv5TE or later, soft float (EABI soft-float),
# with Debian's armel cross compiler (g++-arm-linux-gnueabi) against a device root
# (-DCMAKE_SYSROOT=ROOT: a build system's staging directory, an SDK's sysroot, or Debian's
# armel packages unpacked), or statically without one (the release's archive). Tests run under
# qemu-user on an ARMv5TE processor (arm926), with the root's loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
# The compilers unless given (-DCMAKE_CXX_COMPILER=, -DCMAKE_C_COMPILER=): a device SDK's own
# compiler builds against its root.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
# A static build needs no root to run (the release's links the cross compiler's own C library).
if(CMAKE_SYSROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L "${CMAKE_SYSROOT}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926)
endif()
# Only the root's headers, libraries and packages, never the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
