# SPDX-License-Identifier: Apache-2.0
# What the cross toolchain files (cmake/ARCH-toolchain.cmake, one per architecture of the
# scripts' architecture table) share. Each sets, then includes this file:
#   CMAKE_SYSTEM_PROCESSOR, CMAKE_CROSSCOMPILING_EMULATOR (qemu-user's program first)
#   FWDECRYPT_CROSS_TRIPLET    the GNU triplet: the compilers' prefix, the multiarch directory
#   FWDECRYPT_CROSS_ROOT_ONLY  ON where builds are made against a device root only
set(CMAKE_SYSTEM_NAME Linux)
# The compilers unless given (-DCMAKE_CXX_COMPILER=, -DCMAKE_C_COMPILER=): a device SDK's own
# compiler builds against its root.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${FWDECRYPT_CROSS_TRIPLET}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${FWDECRYPT_CROSS_TRIPLET}-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${FWDECRYPT_CROSS_TRIPLET})
# Only the architecture's libraries and packages, never the host's; with a device root
# (-DCMAKE_SYSROOT=ROOT, a build system's staging directory or an SDK's sysroot), only the
# root's headers, libraries and packages.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
if(CMAKE_SYSROOT OR FWDECRYPT_CROSS_ROOT_ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
# With a device root, its C library before the compiler's own.
include(${CMAKE_CURRENT_LIST_DIR}/root_first.cmake)
