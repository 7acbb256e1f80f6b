# SPDX-License-Identifier: Apache-2.0
# Cross build for older 32-bit ARM devices: ARMv5TE or later, soft float (EABI soft-float),
# with Debian's armel cross compiler (g++-arm-linux-gnueabi) against a device root
# (-DCMAKE_SYSROOT=ROOT: a build system's staging directory, an SDK's sysroot, or Debian's
# armel packages unpacked), whose headers, libraries and packages alone are searched. Tests
# run under qemu-user on an ARMv5TE processor (arm926), with the root's loader and libraries.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(FWDECRYPT_CROSS_TRIPLET arm-linux-gnueabi)
set(FWDECRYPT_CROSS_ROOT_ONLY ON)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L "${CMAKE_SYSROOT}")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
