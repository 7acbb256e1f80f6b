// SPDX-License-Identifier: Apache-2.0
#include "decrypt/final_block.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include "decrypt/cipher_context.h"
#include "system/exact_read.h"

namespace fwdecrypt {
namespace {

// The library's verdict on tail (a whole block, or what is left when the length is not a
// multiple of the block size) chained on chain: 0, -1 when it fails the bytes, or
// CIPHER_UNAVAILABLE when the library could not set up the cipher at all.
constexpr int CIPHER_UNAVAILABLE = -2;

[[nodiscard]] int judge_tail(const key_material& key, const unsigned char* chain,
                             const unsigned char* tail, int tail_size, int& final_plaintext) {
  cipher_context ctx = new_cipher_context();
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.key.data(), chain) != 1) {
    return CIPHER_UNAVAILABLE;
  }
  unsigned char plain[2 * BLOCK_SIZE];
  int updated = 0;
  int finished = 0;
  bool ok = EVP_DecryptUpdate(ctx.get(), plain, &updated, tail, tail_size) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain + updated, &finished) == 1;
  OPENSSL_cleanse(plain, sizeof plain);
  final_plaintext = updated + finished;
  return ok ? 0 : -1;
}

}  // namespace

std::optional<failure> check_final_block(int fd, const std::string& path, const key_material& key,
                                         off_t length, int& final_plaintext) {
  if (length < 0) return crypto_failure();
  off_t tail = length % BLOCK_SIZE;
  if (tail == 0 && length > 0) tail = BLOCK_SIZE;
  off_t tail_start = length - tail;
  bool chained_on_iv = tail_start < BLOCK_SIZE;
  off_t read_start = chained_on_iv ? tail_start : tail_start - BLOCK_SIZE;
  unsigned char bytes[2 * BLOCK_SIZE];
  std::size_t read_size = static_cast<std::size_t>(length - read_start);
  std::optional<failure> unread = read_exactly(fd, path, bytes, read_size, read_start);
  if (unread) return unread;
  const unsigned char* chain = chained_on_iv ? key.iv.data() : bytes;
  const unsigned char* tail_bytes = chained_on_iv ? bytes : bytes + BLOCK_SIZE;
  int verdict = judge_tail(key, chain, tail_bytes, static_cast<int>(tail), final_plaintext);
  if (verdict == CIPHER_UNAVAILABLE) {
    failure unavailable = crypto_failure();
    unavailable.action = CIPHER_SET_UP_FAIL;
    return unavailable;
  }
  if (verdict != 0) return crypto_failure();
  return std::nullopt;
}

namespace {

constexpr char MAPPING_FAIL[] = "Mmap file fail";

// What the device's mapping of a file of no bytes fails with: the value, not errno, carries
// the kernel's answer, as no call was made here.
failure empty_file_verdict(const std::string& path) {
  return call_failure(EINVAL, MAPPING_FAIL, path);
}

}  // namespace

bool is_empty_file_verdict(const failure& why) {
  return why.cause == failure::kind::call && why.action == MAPPING_FAIL && why.error == EINVAL;
}

bool is_verdict(const failure& why) {
  return (why.cause == failure::kind::crypto && why.action.empty()) || is_empty_file_verdict(why);
}

std::optional<failure> judge_ciphertext(int fd, const package_layout& layout,
                                        const std::string& path, off_t size,
                                        const key_material& key, off_t& length,
                                        int& final_plaintext) {
  if (size == 0) return empty_file_verdict(path);
  length = ciphertext_length(layout, path, size);
  return check_final_block(fd, path, key, length, final_plaintext);
}

std::vector<device_line> failed_verdict_lines(const failure& why) {
  std::vector<device_line> lines;
  // A crypto failure carries the library's report; after a failed read, whatever the library
  // has queued is told too.
  lines.push_back(device_line_of(why));
  if (why.cause != failure::kind::crypto && !is_empty_file_verdict(why)) {
    lines.push_back(device_line_of(crypto_failure()));
  }
  return lines;
}

}  // namespace fwdecrypt
