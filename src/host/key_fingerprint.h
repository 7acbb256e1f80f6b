// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "decrypt/key_material.h"
#include "system/failure.h"

namespace fwdecrypt {

// Puts into hex the SHA-256 of the key bytes followed by the IV bytes, in lowercase hex digits:
// lets two parties see whether they hold the same key material without showing it. Where the
// digest fails, returns "SHA-256 not available" and the crypto library's reason; else nothing.
[[nodiscard]] std::vector<failure> key_fingerprint(const key_material& key, std::string& hex);

}  // namespace fwdecrypt
