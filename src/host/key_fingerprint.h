// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "decrypt/key_material.h"

namespace fwdecrypt {

// SHA-256 of the key bytes followed by the IV bytes, in lowercase hex: lets two parties see
// whether they hold the same key material without showing it. Nothing when the digest
// failed, its reason left on the crypto library's error queue.
[[nodiscard]] std::optional<std::string> key_fingerprint(const key_material& key);

// What a command tells on standard error when key_fingerprint gave nothing: "SHA-256 not
// available", then the crypto library's reason.
void report_no_fingerprint();

}  // namespace fwdecrypt
