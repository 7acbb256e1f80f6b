// SPDX-License-Identifier: Apache-2.0
#include "host/key_fingerprint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace fwdecrypt {

std::vector<failure> key_fingerprint(const key_material& key, std::string& hex) {
  unsigned char message[KEY_SIZE + IV_SIZE];
  std::memcpy(message, key.key.data(), KEY_SIZE);
  std::memcpy(message + KEY_SIZE, key.iv.data(), IV_SIZE);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  int ok = EVP_Digest(message, sizeof message, digest, &digest_size, EVP_sha256(), nullptr);
  // Wiped before the result is looked at, so the key's copy is gone on both ways out; unlike a
  // plain memset, this call is not optimised away.
  OPENSSL_cleanse(message, sizeof message);
  if (ok != 1) return {failure_of("SHA-256 not available"), crypto_failure()};
  // Reached only on success: a failed digest leaves hex as it was.
  hex.clear();
  // Two digits and the terminator; the 32 bytes of SHA-256 give 64 digits.
  char pair[3];
  for (unsigned int i = 0; i < digest_size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return {};
}

}  // namespace fwdecrypt
