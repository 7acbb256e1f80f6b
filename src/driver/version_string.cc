// SPDX-License-Identifier: Apache-2.0
#include <openssl/opensslv.h>

#include "generated/version.h"

// fwdecrypt reads no option but "-d", so the release and the OpenSSL it was built with are
// found with `strings fwdecrypt`. Nothing reads this string: "used" keeps the compiler from
// dropping it and "retain" keeps it through a linker's section garbage collection.
[[gnu::used, gnu::retain]] extern const char FWDECRYPT_VERSION_STRING[] =
    "fwdecrypt " FWDECRYPT_VERSION " (" OPENSSL_VERSION_TEXT ")";
