// SPDX-License-Identifier: Apache-2.0
#include "host/file_digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "decrypt/cipher_context.h"
#include "decrypt/parallel_decryption.h"
#include "host/interruption.h"
#include "system/exact_read.h"

namespace fwdecrypt {
namespace {

// Computes SHA-256 digests of a file as stored and of its plaintext in one pass, and finds the
// first byte where a file's plaintext departs from another file. Both jobs read through
// read_chunks, which fills the caller's input buffer and hands each chunk to a callback;
// cipher_chunk then writes its result to the output buffer. The cipher context carries state from
// chunk to chunk, so bytes must pass in file order and a final call must follow the last one.
// Reading starts at the descriptor's current offset.
struct digest_context_deleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using digest_context = std::unique_ptr<EVP_MD_CTX, digest_context_deleter>;

// A SHA-256 being computed; a failure of the library is kept until the end.
class sha256_sum {
 public:
  sha256_sum() : ctx_(EVP_MD_CTX_new()) {
    // Once ok_ is false, add does nothing and finish returns false, so callers need to check only
    // finish.
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void add(const unsigned char* data, std::size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }
  [[nodiscard]] bool finish(sha256_digest& digest) {
    unsigned int size = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) == 1 && size == digest.size();
    return ok_;
  }

 private:
  digest_context ctx_;
  bool ok_ = false;
};

// AES-256-CBC under key, with standard padding, one way or the other.
cipher_context new_cipher(const key_material& key, bool encrypting) {
  cipher_context ctx = new_cipher_context();
  if (ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data(),
                               encrypting ? 1 : 0) == 1) {
    return ctx;
  }
  // An empty context stands for failure, so callers must test it before use.
  return cipher_context();
}

// Runs size bytes through the cipher, at most CIPHER_STEP per call as on the device, into
// out (room for size plus a block). Returns the bytes made, or -1.
long cipher_chunk(EVP_CIPHER_CTX* ctx, const unsigned char* in, std::size_t size,
                  unsigned char* out) {
  long made = 0;
  for (std::size_t done = 0; done < size;) {
    int step = static_cast<int>(std::min(size - done, CIPHER_STEP));
    int n = 0;
    if (EVP_CipherUpdate(ctx, out + made, &n, in + done, step) != 1) return -1;
    done += static_cast<std::size_t>(step);
    // The count made can differ from the count read, so out advances by made, not done. With
    // padding on, decryption holds back the last whole block: a first 48 bytes give 32, and the
    // rest comes with later input or the final call.
    made += n;
  }
  return made;
}

// Reads length bytes of fd from its offset, one chunk of buffer at a time, handing each to
// take(bytes). Returns nothing, or why the read stopped.
template <typename Take>
[[nodiscard]] std::optional<failure> read_chunks(int fd, const std::string& path, off_t length,
                                                 std::vector<unsigned char>& buffer, Take take) {
  for (off_t done = 0; done < length;) {
    if (interrupted()) return failure_of("Interrupted", path);
    // The last chunk is cut to what remains: 10 bytes through a buffer of 4 go as 4, 4 and 2. The
    // buffer must not be empty, or done would never advance.
    std::size_t n = static_cast<std::size_t>(std::min<off_t>(length - done, buffer.size()));
    if (std::optional<failure> why = read_exactly(fd, path, buffer.data(), n, CURRENT_OFFSET)) {
      return why;
    }
    // A take that returns false ends the loop as a crypto failure, even when it only wanted to
    // stop early; first_difference relies on this and looks at its own result first.
    if (!take(n)) return crypto_failure();
    done += static_cast<off_t>(n);
  }
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<sha256_digest> digest_from_hex(std::string_view hex) {
  sha256_digest digest{};
  // The exact length, 64 digits, keeps the indexing below in bounds.
  if (hex.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int high = hex_value(hex[2 * i]);
    int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "a7" gives 10 * 16 + 7 = 167.
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

std::string digest_hex(const sha256_digest& digest) {
  std::string hex;
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

std::optional<failure> digest_file(int fd, const std::string& path, off_t size, off_t length,
                                   file_form form, const key_material& key, stream_buffers& buffers,
                                   file_digests& digests) {
  cipher_context ctx;
  // For as_is the context stays empty, and the tests of ctx below take that to mean there is no
  // cipher step.
  if (form != file_form::as_is && !(ctx = new_cipher(key, form == file_form::plaintext))) {
    return crypto_failure();
  }
  sha256_sum stored;
  sha256_sum plain;
  // What is read goes into one sum; what the cipher makes of it into the other.
  sha256_sum& read = form == file_form::plaintext ? plain : stored;
  sha256_sum& made = form == file_form::plaintext ? stored : plain;
  unsigned char* out = buffers.output.data();
  std::optional<failure> why = read_chunks(fd, path, length, buffers.input, [&](std::size_t n) {
    buffers.progress.bytes(static_cast<off_t>(n));
    read.add(buffers.input.data(), n);
    if (!ctx) return true;
    long produced = cipher_chunk(ctx.get(), buffers.input.data(), n, out);
    if (produced >= 0) made.add(out, static_cast<std::size_t>(produced));
    return produced >= 0;
  });
  if (why) return why;
  int last = 0;
  // Bad padding or a cut block shows only here. For ciphertext that is a result, not an error: the
  // run goes on so that the stored digest still covers the whole file.
  bool decrypted = !ctx || EVP_CipherFinal_ex(ctx.get(), out, &last) == 1;
  if (!decrypted && form == file_form::plaintext) return crypto_failure();
  // Encrypting always yields a last padded block, 16 bytes even for an empty file; decrypting
  // yields 0 to 15 bytes.
  if (ctx && decrypted) made.add(out, static_cast<std::size_t>(last));
  // Continues at the offset the first pass left, so the trailer reaches the stored sum without
  // touching the cipher.
  why = read_chunks(fd, path, size - length, buffers.input, [&](std::size_t n) {
    buffers.progress.bytes(static_cast<off_t>(n));
    stored.add(buffers.input.data(), n);
    return true;
  });
  if (why) return why;
  digests.plain.reset();
  digests.undecryptable.clear();
  if (!decrypted) {
    digests.undecryptable = crypto_failure().detail;  // told in the caller's words
  }
  sha256_digest plain_digest;
  bool summed = stored.finish(digests.stored) && (!ctx || plain.finish(plain_digest));
  if (!summed) return crypto_failure();
  if (!ctx) {
    digests.plain = digests.stored;
  } else if (decrypted) {
    digests.plain = plain_digest;
  }
  buffers.progress.file();
  return std::nullopt;
}

std::optional<off_t> first_difference(int fd, off_t length, file_form form, int plaintext_fd,
                                      off_t plaintext_size, const key_material& key,
                                      stream_buffers& buffers) {
  bool decrypting = form == file_form::ciphertext;
  cipher_context ctx;
  if (decrypting) {
    ctx = new_cipher(key, false);
    if (!ctx) {
      ERR_clear_error();
      return std::nullopt;
    }
  }
  std::vector<unsigned char> theirs(buffers.output.size());
  off_t offset = 0;  // plaintext compared so far
  std::optional<off_t> found;
  // Compares the next n bytes of plaintext with plaintext_fd's; sets found where they differ.
  auto compare = [&](const unsigned char* ours, std::size_t n) {
    // Only bytes plaintext_fd still has are compared. If it holds 1000 and n is 4096, have is
    // 1000, and with all of them equal the difference is found at 1000.
    std::size_t have = static_cast<std::size_t>(
        std::clamp<off_t>(plaintext_size - offset, 0, static_cast<off_t>(n)));
    if (read_exactly(plaintext_fd, "", theirs.data(), have, offset)) have = 0;
    std::size_t same =
        static_cast<std::size_t>(std::mismatch(ours, ours + have, theirs.data()).first - ours);
    if (same < n) found = offset + static_cast<off_t>(same);
    offset += static_cast<off_t>(n);
  };
  unsigned char* out = buffers.output.data();
  std::optional<failure> why = read_chunks(fd, "", length, buffers.input, [&](std::size_t n) {
    if (!decrypting) {
      compare(buffers.input.data(), n);
      return !found;
    }
    long produced = cipher_chunk(ctx.get(), buffers.input.data(), n, out);
    if (produced > 0) compare(out, static_cast<std::size_t>(produced));
    return produced >= 0 && !found;
  });
  int last = 0;
  if (decrypting && !why && !found && EVP_CipherFinal_ex(ctx.get(), out, &last) != 1) {
    // The held-back block was never compared, so offset is where it starts: 48 bytes of ciphertext
    // with bad padding give 32.
    found = offset;
  }
  // Empties the library's error queue, so that errors met here do not turn up in a later failure's
  // reason.
  ERR_clear_error();
  // A difference that stopped the reading also sets why, so found takes precedence.
  if (why && !found) return std::nullopt;
  if (!found && last > 0) compare(out, static_cast<std::size_t>(last));
  // Must follow the compare of the final bytes, which moves offset to the full plaintext length:
  // 10 bytes against an otherwise equal 14 give 10.
  if (!found && offset < plaintext_size) found = offset;
  return found;
}

}  // namespace fwdecrypt
