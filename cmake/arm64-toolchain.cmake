# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit ARM Linux devices, with Debian's cross compiler and the arm64
# libraries installed multiarch (dpkg --add-architecture arm64; libssl-dev:arm64,
# libgtest-dev:arm64), or against a device root (-DCMAKE_SYSROOT=ROOT). Tests run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FWDECRYPT_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
