// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <optional>

#include "decrypt/cipher_context.h"
#include "decrypt/key_material.h"
#include "system/failure.h"

namespace fwdecrypt {

// Puts a file decrypted in place back to its ciphertext when it cannot be cut to its
// plaintext's length: its first length bytes (the plaintext and its padding, still in the
// file) are encrypted again, with the same key and IV and no padding added, which gives
// back every byte of the ciphertext; what follows them (a trailer) is never touched.
class ciphertext_restoration {
 public:
  // Made before the file's first byte is written, so that a restoration needs no memory and
  // no cipher set-up of its own. Returns nothing, or the crypto failure.
  [[nodiscard]] std::optional<failure> prepare(const key_material& key);

  // Encrypts the first length bytes of the file open as fd back in place. Returns nothing,
  // or the failed read or write ("Read file fail"/"Write file fail", no path), or the
  // crypto failure.
  [[nodiscard]] std::optional<failure> restore(int fd, off_t length);

 private:
  cipher_context ctx_;
};

}  // namespace fwdecrypt
