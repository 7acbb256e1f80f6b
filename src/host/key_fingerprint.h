// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "decrypt/key_material.h"

namespace fwdecrypt {

// SHA-256 of the key bytes followed by the IV bytes, in lowercase hex: lets two parties see
// whether they hold the same key material without showing it. Empty when the digest is not
// available.
std::string key_fingerprint(const key_material& key);

}  // namespace fwdecrypt
