// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "decrypt/key_material.h"
#include "host/stream_cipher.h"
#include "system/failure.h"

namespace fwdecrypt {

using sha256_digest = std::array<unsigned char, 32>;

// The digest in lower-case hex, as sha256sum writes it.
std::string digest_hex(const sha256_digest& digest);

// The digest that lower-case hex of its size stands for, or nothing.
[[nodiscard]] std::optional<sha256_digest> digest_from_hex(std::string_view hex);

// What a manifest keeps of one file: the SHA-256 of the bytes the package holds, and of the
// plaintext the device leaves of them (the flash image's trailer is in the first only).
struct file_digests {
  sha256_digest stored{};
  std::optional<sha256_digest> plain;  // none when the stored bytes do not decrypt
  std::string undecryptable;           // then the crypto library's reason
};

// What a file's first bytes (all but the flash image's trailer) are.
enum class file_form {
  as_is,       // a plaintext entry's file: what is stored is the plaintext
  ciphertext,  // a package's file: decrypted for the plaintext
  plaintext,   // a source's file: encrypted, as encrypt would, for what is stored
};

// Reads the size bytes of fd from its current offset in chunks of buffers (memory does not
// grow with the file) and fills digests; the first length bytes are of form, the rest stored
// as they are. Returns nothing, or why the file could not be read (naming path), the
// crypto library failed, or the run was interrupted (host/interruption.h).
[[nodiscard]] std::optional<failure> digest_file(int fd, const std::string& path, off_t size,
                                                 off_t length, file_form form,
                                                 const key_material& key, stream_buffers& buffers,
                                                 file_digests& digests);

// The offset of the first byte where the plaintext of fd's first length bytes (form: the
// bytes as they are, or ciphertext, decrypted) and the plaintext_size bytes of plaintext_fd
// differ, both read from their start; where one ends before the other, the shorter one's
// size; nothing where they do not differ. Ciphertext that does not decrypt differs from its
// last block on.
[[nodiscard]] std::optional<off_t> first_difference(int fd, off_t length, file_form form,
                                                    int plaintext_fd, off_t plaintext_size,
                                                    const key_material& key,
                                                    stream_buffers& buffers);

}  // namespace fwdecrypt
