// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace fwdecrypt {

inline constexpr int PACKAGE_OK = 0;
inline constexpr int PACKAGE_FAILED = 1;  // a file failed or would fail, or input was refused
inline constexpr int PACKAGE_USAGE = 2;

// fwdecrypt-package: encrypt, verify and decrypt packages by the device's own rules.
int run_package_tool(int argc, char** argv);

}  // namespace fwdecrypt
