// SPDX-License-Identifier: Apache-2.0
#include "host/version_text.h"

#include <openssl/crypto.h>

#include "generated/version.h"

namespace fwdecrypt {

// Asks the library for its version at run time, rather than using a constant from its headers.
std::string version_text(const char* program) {
  return std::string(program) + " " + FWDECRYPT_VERSION + " (" + OpenSSL_version(OPENSSL_VERSION) +
         ")";
}

}  // namespace fwdecrypt
