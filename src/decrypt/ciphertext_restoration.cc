// SPDX-License-Identifier: Apache-2.0
#include "decrypt/ciphertext_restoration.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>

#include "system/full_io.h"

namespace fwdecrypt {
namespace {

// On the stack: a restoration happens after a failure, when memory may be what is short.
constexpr std::size_t RESTORE_STEP = 16 * 1024;

}  // namespace

std::optional<failure> ciphertext_restoration::prepare(const key_material& key) {
  ctx_ = new_cipher_context();
  if (!ctx_ ||
      EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data()) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
    ctx_.reset();
    return crypto_failure();
  }
  return std::nullopt;
}

// Each step's ciphertext chains on the one before, as the context carries it; the file's
// bytes are whole blocks, so every step gives back exactly what it took.
std::optional<failure> ciphertext_restoration::restore(int fd, off_t length) {
  if (!ctx_) return crypto_failure();
  unsigned char bytes[RESTORE_STEP];
  for (off_t offset = 0; offset < length;) {
    std::size_t size = static_cast<std::size_t>(std::min<off_t>(length - offset, RESTORE_STEP));
    ssize_t got = pread_full(fd, bytes, size, offset);
    if (got < 0) return call_failure("Read file fail");
    if (static_cast<std::size_t>(got) < size) {
      return failure_of("Read file fail", "", "shorter than its size");
    }
    int out = 0;
    if (EVP_EncryptUpdate(ctx_.get(), bytes, &out, bytes, static_cast<int>(size)) != 1 ||
        static_cast<std::size_t>(out) != size) {
      return crypto_failure();
    }
    if (int error = pwrite_full(fd, bytes, size, offset)) {
      return call_failure(error, "Write file fail");
    }
    offset += static_cast<off_t>(size);
  }
  return std::nullopt;
}

}  // namespace fwdecrypt
