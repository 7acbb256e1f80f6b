// SPDX-License-Identifier: Apache-2.0
#include "host/stream_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "decrypt/cipher_context.h"
#include "decrypt/final_block.h"
#include "decrypt/parallel_decryption.h"
#include "host/interruption.h"
#include "system/exact_read.h"
#include "system/failure.h"
#include "system/full_io.h"

namespace fwdecrypt {
namespace {

// Encrypts, decrypts or copies a given number of bytes between two open descriptors without
// holding more than one chunk of the file. All three go through for_each_chunk, which reads into
// the caller's buffers.input and hands the chunk's size to a callback. The cipher callback turns
// that chunk into buffers.output and writes it, while the copy writes the input as read.
// Encryption and decryption share transform_stream and differ only in the OpenSSL functions and
// context passed to it; what the cipher still holds is written after the loop.
constexpr std::size_t CHUNK_SIZE = 0x100000;  // most bytes read and written per step

// What an interruption stops a stream with. It is not told: the run ends by its signal.
failure stream_interrupted() { return failure_of("Interrupted"); }

[[nodiscard]] std::optional<failure> write_chunk(int fd, const std::string& path,
                                                 const unsigned char* buffer, std::size_t size) {
  int error = write_full(fd, buffer, size);
  if (error == 0) return std::nullopt;
  return call_failure(error, "Write file fail", path);
}

// Runs every chunk of the input through transform (which writes its output) in turn.
template <typename Transform>
[[nodiscard]] std::optional<failure> for_each_chunk(int in_fd, const std::string& in_path,
                                                    off_t length, stream_buffers& buffers,
                                                    Transform transform) {
  std::vector<unsigned char>& buffer = buffers.input;
  off_t done = 0;
  while (done < length) {
    if (interrupted()) return stream_interrupted();
    std::size_t n = static_cast<std::size_t>(std::min<off_t>(length - done, CHUNK_SIZE));
    if (std::optional<failure> unread =
            read_exactly(in_fd, in_path, buffer.data(), n, CURRENT_OFFSET)) {
      return unread;
    }
    if (std::optional<failure> why = transform(n)) return why;
    done += static_cast<off_t>(n);
    buffers.progress.bytes(static_cast<off_t>(n));
  }
  return std::nullopt;
}

using cipher_update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
using cipher_final = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*);

// Runs length bytes of in_fd through the cipher set up in ctx, CIPHER_STEP bytes per call,
// and writes what it makes to out_fd; written receives the count.
[[nodiscard]] std::optional<failure> transform_stream(EVP_CIPHER_CTX* ctx, cipher_update update,
                                                      cipher_final finish, int in_fd,
                                                      const std::string& in_path, int out_fd,
                                                      const std::string& out_path, off_t length,
                                                      stream_buffers& buffers, off_t& written) {
  written = 0;
  auto transform_chunk = [&](std::size_t n) -> std::optional<failure> {
    std::size_t produced = 0;
    for (std::size_t done = 0; done < n;) {
      int step = static_cast<int>(std::min(n - done, CIPHER_STEP));
      int out = 0;
      if (update(ctx, buffers.output.data() + produced, &out, buffers.input.data() + done, step) !=
          1) {
        return crypto_failure();
      }
      done += static_cast<std::size_t>(step);
      produced += static_cast<std::size_t>(out);
    }
    written += static_cast<off_t>(produced);
    return write_chunk(out_fd, out_path, buffers.output.data(), produced);
  };
  if (std::optional<failure> why =
          for_each_chunk(in_fd, in_path, length, buffers, transform_chunk)) {
    return why;
  }
  int out = 0;
  if (finish(ctx, buffers.output.data(), &out) != 1) return crypto_failure();
  written += out;
  return write_chunk(out_fd, out_path, buffers.output.data(), static_cast<std::size_t>(out));
}

// A context the library could not allocate: memory has run out, as for any other allocation
// of the run (the library queues nothing then, so its report would be empty).
[[nodiscard]] cipher_context stream_context() {
  cipher_context ctx = new_cipher_context();
  if (!ctx) throw std::bad_alloc();
  return ctx;
}

}  // namespace

// Padding adds at least one byte, so a whole number of blocks grows by one more: with 16-byte
// blocks, 15 becomes 16, 16 becomes 32 and 0 becomes 16.
off_t encrypted_size(off_t plaintext) { return plaintext / BLOCK_SIZE * BLOCK_SIZE + BLOCK_SIZE; }

// The extra block in output is for an update that also returns bytes held from the call before.
stream_buffers::stream_buffers() : input(CHUNK_SIZE), output(CHUNK_SIZE + BLOCK_SIZE) {}

stream_buffers::~stream_buffers() {
  // Unlike a plain memset, this wipe is not optimised away just because the memory is freed next.
  OPENSSL_cleanse(input.data(), input.size());
  OPENSSL_cleanse(output.data(), output.size());
}

std::optional<failure> encrypt_stream(int in_fd, const std::string& in_path, int out_fd,
                                      const std::string& out_path, off_t length,
                                      const key_material& key, stream_buffers& buffers) {
  cipher_context ctx = stream_context();
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data()) !=
      1) {
    return crypto_failure();
  }
  off_t written = 0;
  return transform_stream(ctx.get(), EVP_EncryptUpdate, EVP_EncryptFinal_ex, in_fd, in_path, out_fd,
                          out_path, length, buffers, written);
}

std::optional<failure> decrypt_stream(int in_fd, const std::string& in_path, int out_fd,
                                      const std::string& out_path, off_t length,
                                      const key_material& key, stream_buffers& buffers,
                                      off_t& plaintext) {
  cipher_context ctx = stream_context();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data()) !=
      1) {
    return crypto_failure();
  }
  return transform_stream(ctx.get(), EVP_DecryptUpdate, EVP_DecryptFinal_ex, in_fd, in_path, out_fd,
                          out_path, length, buffers, plaintext);
}

std::optional<failure> copy_stream(int in_fd, const std::string& in_path, int out_fd,
                                   const std::string& out_path, off_t length,
                                   stream_buffers& buffers) {
  return for_each_chunk(in_fd, in_path, length, buffers, [&](std::size_t n) {
    return write_chunk(out_fd, out_path, buffers.input.data(), n);
  });
}

}  // namespace fwdecrypt
