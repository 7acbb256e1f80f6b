#include "decrypt/file_decryptor.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "decrypt/cipher_context.h"
#include "decrypt/crypto_setup.h"
#include "decrypt/parallel_decryption.h"

namespace fwdecrypt {
namespace {

constexpr off_t BLOCK_SIZE = 16;

void print_system_failure(const char* action, const std::string& path) {
  std::printf("%s %s (%d:%s)\n", action, path.c_str(), errno, std::strerror(errno));
}

// O_NONBLOCK so that a FIFO or device node met here never stalls the run before the type
// check turns it away.
int open_regular_file(const std::string& path, mapped_file& out) {
  out.fd = unique_fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out.fd.valid()) {
    print_system_failure("Open file fail", path);
    return -1;
  }
  struct stat st;
  if (::fstat(out.fd.get(), &st) != 0) {
    std::printf("Unable to stat file: %s\n", path.c_str());
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    std::printf("Not a regular file %s\n", path.c_str());
    return -1;
  }
  out.size = st.st_size;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return 0;
}

int map_whole_file(const std::string& path, mapped_file& out) {
  if (static_cast<std::uintmax_t>(out.size) >
      static_cast<std::uintmax_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    std::printf("Mmap file fail %s (too large to map)\n", path.c_str());
    return -1;
  }
  std::size_t length = static_cast<std::size_t>(out.size);
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, out.fd.get(), 0);
  if (base == MAP_FAILED) {
    print_system_failure("Mmap file fail", path);
    return -1;
  }
  out.map = mapped_region(base, length);
  return 0;
}

int init_decryption(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv,
                    int padding) {
  if (EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) != 1) return -1;
  return EVP_CIPHER_CTX_set_padding(ctx, padding) == 1 ? 0 : -1;
}

// Lets the library judge the length and the final block's padding before anything is
// written: the last block is decrypted alone, chained on the block before it (or the IV),
// and the library's own error is queued when it is not acceptable. A tail that is not a
// whole block is handed over as it is and draws "wrong final block length". On success
// final_plaintext is the number of plaintext bytes the last block holds.
int check_final_block(EVP_CIPHER_CTX* ctx, const key_material& key, const unsigned char* base,
                      off_t length, int& final_plaintext) {
  off_t tail = length % BLOCK_SIZE;
  if (tail == 0 && length > 0) tail = BLOCK_SIZE;
  off_t tail_start = length - tail;
  const unsigned char* chain =
      tail_start >= BLOCK_SIZE ? base + tail_start - BLOCK_SIZE : key.iv.data();
  if (init_decryption(ctx, key.key.data(), chain, 1) != 0) return -1;
  unsigned char plain[2 * BLOCK_SIZE];
  int updated = 0;
  int finished = 0;
  bool ok =
      EVP_DecryptUpdate(ctx, plain, &updated, base + tail_start, static_cast<int>(tail)) == 1 &&
      EVP_DecryptFinal_ex(ctx, plain + updated, &finished) == 1;
  OPENSSL_cleanse(plain, sizeof plain);
  final_plaintext = updated + finished;
  return ok ? 0 : -1;
}

}  // namespace

file_decryptor::file_decryptor(const key_material& key, package_layout layout)
    : key_(key), layout_(std::move(layout)) {}

off_t file_decryptor::ciphertext_length(const std::string& path, off_t file_size) const {
  if (path == layout_.flash_image && ::access(layout_.verifier.c_str(), F_OK) != 0) {
    return file_size - FLASH_TRAILER_SIZE;
  }
  return file_size;
}

int file_decryptor::decrypt_mapped(const mapped_file& file, off_t length, off_t& produced) const {
  // A flash image shorter than its trailer: the library would be asked for a negative
  // length, which it refuses without queueing an error.
  if (length < 0) return -1;
  cipher_context ctx = new_cipher_context();
  if (!ctx) return -1;
  int final_plaintext = 0;
  if (check_final_block(ctx.get(), key_, file.map.data(), length, final_plaintext) != 0) return -1;
  // The padding is checked: from here on every byte is decrypted, on every usable CPU.
  if (decrypt_in_parallel(file.map.data(), length, key_, usable_cpus()) != 0) return -1;
  produced = length - BLOCK_SIZE + final_plaintext;
  return 0;
}

int file_decryptor::decrypt_file_in_place(const std::string& path) {
  mapped_file file;
  if (open_regular_file(path, file) != 0) return -1;
  if (decrypted_.count({file.device, file.inode}) != 0) {
    std::printf("Already decrypted %s\n", path.c_str());
    return 0;
  }
  if (map_whole_file(path, file) != 0) return -1;
  off_t produced = 0;
  if (decrypt_mapped(file, ciphertext_length(path, file.size), produced) != 0) {
    report_crypto_failure();
    return -1;
  }
  if (file.map.unmap() != 0) {
    print_system_failure("Munmap fail", path);
    return -1;
  }
  if (::ftruncate(file.fd.get(), produced) != 0) {
    print_system_failure("Truncate fail", path);
    return -1;
  }
  decrypted_.insert({file.device, file.inode});
  return 0;
}

}  // namespace fwdecrypt
