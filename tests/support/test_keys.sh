# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2034
# The test keys, one set for every test: the C++ tests and the fuzz targets take them from
# the header CMake makes of this file (tests/support/test_keys.h.in), the scripts source it.
# Fixed keys make the same bytes on every run, so that a file under the other key fails the
# padding check every time, not 255 times in 256.
TEST_KEY=603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4
TEST_IV=000102030405060708090a0b0c0d0e0f
TEST_OTHER_KEY=1f352c073b6108d72d9810a30914dff4603deb1015ca71be2b73aef0857d7781
TEST_OTHER_IV=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff
