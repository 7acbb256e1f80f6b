# SPDX-License-Identifier: Apache-2.0
# Cross build for the device: 32-bit ARM Linux, hard float, with Debian's cross compiler and
# the armhf libraries installed multiarch (dpkg --add-architecture armhf; libssl-dev:armhf,
# libgtest-dev:armhf), or against a device root (-DCMAKE_SYSROOT=ROOT). Tests run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(FWDECRYPT_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
