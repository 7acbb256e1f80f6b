// SPDX-License-Identifier: Apache-2.0
#include "decrypt/file_decryptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "decrypt/crypto_setup.h"
#include "decrypt/device_lines.h"
#include "decrypt/final_block.h"
#include "decrypt/parallel_decryption.h"
#include "system/shown_path.h"
#include "system/system_failure.h"

namespace fwdecrypt {
namespace {

// O_NOFOLLOW: a link is never decrypted through. O_NONBLOCK: a FIFO or device node met
// here never stalls the run before the type check turns it away.
int open_regular_file(int dir_fd, const char* name, const std::string& path, mapped_file& out) {
  out.fd =
      unique_fd(::openat(dir_fd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out.fd.valid()) {
    report_system_failure(stdout, "Open file fail", path);
    return -1;
  }
  struct stat st;
  if (::fstat(out.fd.get(), &st) != 0) {
    std::printf("Unable to stat file: %s\n", shown_path(path).c_str());
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    std::printf("Not a regular file %s\n", shown_path(path).c_str());
    return -1;
  }
  out.size = st.st_size;
  out.id = file_id::of(st);
  return 0;
}

int map_whole_file(const std::string& path, mapped_file& out) {
  if (static_cast<std::uintmax_t>(out.size) >
      static_cast<std::uintmax_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    std::printf("Mmap file fail %s (too large to map)\n", shown_path(path).c_str());
    return -1;
  }
  std::size_t length = static_cast<std::size_t>(out.size);
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, out.fd.get(), 0);
  if (base == MAP_FAILED) {
    report_system_failure(stdout, "Mmap file fail", path);
    return -1;
  }
  out.map = mapped_region(base, length);
  return 0;
}

// Writing into a hole of a shared mapping needs a fresh page; on a full ramdisk the kernel
// answers with SIGBUS, halfway through the file. Holes are therefore allocated before the
// first write, which either succeeds or leaves the file's bytes as they are. A file without
// holes costs one lseek (block counts would mislead on compressing file systems).
int allocate_holes(const mapped_file& file, const std::string& path) {
  off_t first_hole = ::lseek(file.fd.get(), 0, SEEK_HOLE);
  if (first_hole < 0) {
    report_system_failure(stdout, "Find holes fail", path);
    return -1;
  }
  if (first_hole >= file.size) return 0;
  if (::fallocate(file.fd.get(), 0, 0, file.size) != 0) {
    report_system_failure(stdout, "Allocate file fail", path);
    return -1;
  }
  return 0;
}

}  // namespace

file_decryptor::file_decryptor(const key_material& key, package_layout layout)
    : key_(key), layout_(std::move(layout)) {}

int file_decryptor::decrypt_file_in_place(const std::string& path) {
  return decrypt_file_at(AT_FDCWD, path.c_str(), path);
}

int file_decryptor::decrypt_file_at(int dir_fd, const char* name, const std::string& path) {
  mapped_file file;
  int result = open_regular_file(dir_fd, name, path, file);
  if (result == 0) result = decrypt_opened(file, path);
  if (result != 0) tell(decrypt_fail_line(path));
  return result;
}

int file_decryptor::decrypt_opened(mapped_file& file, const std::string& path) {
  if (decrypted_.count(file.id) != 0) {
    tell(already_decrypted_line(path));
    return 0;
  }
  if (map_whole_file(path, file) != 0) return -1;
  off_t length = 0;
  int final_plaintext = 0;
  if (judge_ciphertext(file.fd.get(), layout_, path, file.size, key_, length, final_plaintext) !=
      0) {
    return -1;
  }
  if (allocate_holes(file, path) != 0) return -1;
  // The padding is checked: from here on every byte is decrypted, on every usable CPU.
  if (decrypt_in_parallel(file.map.data(), length, key_, usable_cpus()) != 0) {
    report_crypto_failure();
    return -1;
  }
  if (file.map.unmap(calls_.unmap) != 0) {
    std::printf("Munmap fail (%d:%s)\n", errno, std::strerror(errno));
    return -1;
  }
  if (calls_.truncate(file.fd.get(), length - BLOCK_SIZE + final_plaintext) != 0) {
    std::printf("Truncate fail (%d:%s)\n", errno, std::strerror(errno));
    return -1;
  }
  decrypted_.insert(file.id);
  return 0;
}

}  // namespace fwdecrypt
