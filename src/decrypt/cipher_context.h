// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace fwdecrypt {

// Owns an OpenSSL cipher context through unique_ptr, so leaving scope frees it; a failed
// allocation gives an empty pointer callers must test.
struct cipher_context_deleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

using cipher_context = std::unique_ptr<EVP_CIPHER_CTX, cipher_context_deleter>;

inline cipher_context new_cipher_context() { return cipher_context(EVP_CIPHER_CTX_new()); }

}  // namespace fwdecrypt
