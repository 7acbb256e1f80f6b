// SPDX-License-Identifier: Apache-2.0
#include "decrypt/file_decryptor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "decrypt/ciphertext_restoration.h"
#include "decrypt/device_lines.h"
#include "decrypt/final_block.h"
#include "decrypt/parallel_decryption.h"
#include "system/failure.h"
#include "system/full_io.h"

namespace fwdecrypt {
namespace {

constexpr int OPEN_FLAGS = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// A regular file under another process's read lease answers a non-blocking open with
// EWOULDBLOCK; opened blocking, it waits for the lease to be broken, as any open for writing
// does. Only a regular file is opened so; anything else keeps the first open's failure.
[[nodiscard]] int open_through_lease(int dir_fd, const char* name) {
  int leased = errno;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    errno = leased;
    return -1;
  }
  return ::openat(dir_fd, name, OPEN_FLAGS);
}

// O_NOFOLLOW: a link is never decrypted through. O_NONBLOCK: a FIFO or device node met
// here never stalls the run before the type check turns it away.
[[nodiscard]] std::optional<failure> open_regular_file(int dir_fd, const char* name,
                                                       const std::string& path, mapped_file& out) {
  out.fd = unique_fd(::openat(dir_fd, name, OPEN_FLAGS | O_NONBLOCK));
  if (!out.fd.valid() && errno == EWOULDBLOCK) out.fd = unique_fd(open_through_lease(dir_fd, name));
  if (!out.fd.valid()) return call_failure(OPEN_FILE_FAIL, path);
  struct stat st;
  if (::fstat(out.fd.get(), &st) != 0) {
    return std::get<failure>(unexaminable_entry_line(path).what);
  }
  if (!S_ISREG(st.st_mode)) return failure_of("Not a regular file", path);
  out.size = st.st_size;
  out.id = file_id::of(st);
  return std::nullopt;
}

[[nodiscard]] std::optional<failure> map_whole_file(const std::string& path, mapped_file& out) {
  if (static_cast<std::uintmax_t>(out.size) >
      static_cast<std::uintmax_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return failure_of("Mmap file fail", path, "too large to map");
  }
  std::size_t length = static_cast<std::size_t>(out.size);
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, out.fd.get(), 0);
  if (base == MAP_FAILED) return call_failure("Mmap file fail", path);
  out.map = mapped_region(base, length);
  return std::nullopt;
}

// Where the file system cannot allocate (ext2 has no fallocate), each hole is filled with
// the zeros it reads as, which changes no byte of the file. Returns 0, or the failure's error
// number.
[[nodiscard]] int fill_holes(int fd, off_t from, off_t size) {
  static const unsigned char zeros[4096] = {};
  for (off_t hole = from; hole < size;) {
    off_t data = ::lseek(fd, hole, SEEK_DATA);
    if (data < 0 && errno != ENXIO) return errno;
    off_t end = data < 0 ? size : data;
    for (off_t at = hole; at < end;) {
      std::size_t step = static_cast<std::size_t>(std::min<off_t>(end - at, sizeof zeros));
      if (int error = pwrite_full(fd, zeros, step, at)) return error;
      at += static_cast<off_t>(step);
    }
    if (end >= size) break;
    hole = ::lseek(fd, end, SEEK_HOLE);
    if (hole < 0) return errno;
  }
  return 0;
}

// Writing into a hole of a shared mapping needs a fresh page; on a full ramdisk the kernel
// answers with SIGBUS, halfway through the file. Holes are therefore allocated before the
// first write, which either succeeds or leaves the file's bytes as they are. A file without
// holes costs one lseek (block counts would mislead on compressing file systems).
[[nodiscard]] std::optional<failure> allocate_holes(const mapped_file& file,
                                                    const std::string& path,
                                                    const finishing_calls& calls) {
  off_t first_hole = ::lseek(file.fd.get(), 0, SEEK_HOLE);
  if (first_hole < 0) return call_failure("Find holes fail", path);
  if (first_hole >= file.size) return std::nullopt;
  if (calls.allocate(file.fd.get(), 0, 0, file.size) == 0) return std::nullopt;
  int error = errno;
  if (error == EOPNOTSUPP) error = fill_holes(file.fd.get(), first_hole, file.size);
  if (error == 0) return std::nullopt;
  return call_failure(error, "Allocate file fail", path);
}

file_result failed(std::vector<device_line> lines) { return {false, std::move(lines)}; }
file_result failed(failure why) { return failed({device_line_of(std::move(why))}); }

// The most lines a file that was written to can get: a failed unmap, a failed truncation, a
// failed restoration and "Decrypt fail". Made room for before the first write, so that
// nothing after it allocates.
constexpr std::size_t LINES_AFTER_WRITING = 4;

// Memory ran out before the file was changed: it keeps every byte.
file_result memory_short() {
  file_result result{false, {}};
  result.memory_short = true;
  return result;
}

// A second path to a file already plaintext: short of memory for its line, it is still done.
file_result already_done(const std::string& path) {
  try {
    return {true, {already_decrypted_line(path)}};
  } catch (const std::bad_alloc&) {
    return {true, {}};
  }
}

}  // namespace

file_decryptor::file_decryptor(const key_material& key, package_layout layout)
    : key_(key), layout_(std::move(layout)) {}

file_result file_decryptor::decrypt_file_in_place(const std::string& path) {
  return decrypt_file_at(AT_FDCWD, path.c_str(), path);
}

// Nothing allocates once the file has been written to, so that memory running out anywhere
// leaves the file as it was, or already done.
file_result file_decryptor::decrypt_file_at(int dir_fd, const char* name, const std::string& path) {
  try {
    mapped_file file;
    std::optional<failure> unopened = open_regular_file(dir_fd, name, path, file);
    file_result result = unopened ? failed(std::move(*unopened)) : decrypt_opened(file, path);
    if (!result.done) result.lines.push_back(decrypt_fail_line(path));
    return result;
  } catch (const std::bad_alloc&) {
    return memory_short();
  }
}

file_result file_decryptor::decrypt_opened(mapped_file& file, const std::string& path) {
  if (decrypted_.count(file.id) != 0) return already_done(path);
  if (std::optional<failure> why = map_whole_file(path, file)) return failed(std::move(*why));
  off_t length = 0;
  int final_plaintext = 0;
  if (std::optional<failure> why = judge_ciphertext(file.fd.get(), layout_, path, file.size, key_,
                                                    length, final_plaintext)) {
    return failed(failed_verdict_lines(*why));
  }
  if (std::optional<failure> why = allocate_holes(file, path, calls_)) {
    return failed(std::move(*why));
  }
  ciphertext_restoration restoration;
  if (std::optional<failure> why = restoration.prepare(key_)) return failed(std::move(*why));
  file_result result;
  result.lines.reserve(LINES_AFTER_WRITING);
  auto recorded = decrypted_.insert(file.id).first;
  // The padding is checked: from here on every byte is decrypted, on every usable CPU.
  int decrypted = -1;
  try {
    decrypted = decrypt_in_parallel(file.map.data(), length, key_, usable_cpus());
  } catch (const std::bad_alloc&) {
    // Its jobs are made before its first write: the file keeps every byte and is not done,
    // so that a further path to it is decrypted, not told "Already decrypted".
    decrypted_.erase(recorded);
    throw;
  }
  if (decrypted != 0) {
    decrypted_.erase(recorded);
    result.done = false;
    result.lines.push_back(device_line_of(crypto_failure()));
    return result;
  }
  if (!finish(file, length - BLOCK_SIZE + final_plaintext, length, restoration, result.lines)) {
    decrypted_.erase(recorded);
    result.done = false;
  }
  return result;
}

// The plaintext is in the file whether or not its mapping went away: a failed unmap is told
// and the file is cut all the same. A file that cannot be cut goes back to its ciphertext.
bool file_decryptor::finish(mapped_file& file, off_t plaintext_length, off_t length,
                            ciphertext_restoration& restoration, std::vector<device_line>& lines) {
  if (file.map.unmap(calls_.unmap) != 0)
    lines.push_back(device_line_of(call_failure("Munmap fail")));
  if (calls_.truncate(file.fd.get(), plaintext_length) == 0) return true;
  lines.push_back(device_line_of(call_failure("Truncate fail")));
  if (std::optional<failure> why = restoration.restore(file.fd.get(), length)) {
    lines.push_back(device_line_of(std::move(*why)));
  }
  return false;
}

}  // namespace fwdecrypt
