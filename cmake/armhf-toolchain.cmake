# SPDX-License-Identifier: Apache-2.0
# Cross build for the device: 32-bit ARM Linux, hard float, with Debian's cross compiler and
# the armhf libraries installed multiarch (dpkg --add-architecture armhf; libssl-dev:armhf,
# libgtest-dev:armhf). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
# The compilers unless given (-DCMAKE_CXX_COMPILER=, -DCMAKE_C_COMPILER=): a device SDK's own
# compiler builds against its root.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# Only the armhf libraries and packages, never the host's; with a device root
# (-DCMAKE_SYSROOT=ROOT, a build system's staging directory or an SDK's sysroot), only the
# root's headers, libraries and packages.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
