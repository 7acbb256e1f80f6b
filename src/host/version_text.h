// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace fwdecrypt {

// "PROGRAM VERSION (OpenSSL x.y.z DATE)": the project's version and the OpenSSL library this
// process runs with (the bundled one in a static build), for a host tool's --version.
std::string version_text(const char* program);

}  // namespace fwdecrypt
