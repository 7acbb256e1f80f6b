# SPDX-License-Identifier: Apache-2.0
# Cross build for older 32-bit ARM devices: ARMv5TE or later, soft float (EABI soft-float),
# with Debian's armel cross compiler (g++-arm-linux-gnueabi) against a device root
# (-DCMAKE_SYSROOT=ROOT: a build system's staging directory, an SDK's sysroot, or Debian's
# armel packages unpacked), whose headers, libraries and packages alone are searched, or
# statically without one (the release's archive). Tests run under qemu-user on an ARMv5TE
# processor (arm926), with the root's loader and libraries where there is a root.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(FWDECRYPT_CROSS_TRIPLET arm-linux-gnueabi)
set(FWDECRYPT_CROSS_ROOT_ONLY ON)
if(CMAKE_SYSROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L "${CMAKE_SYSROOT}")
else()
  # An empty -L would take the next argument, the test program, as its root.
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
