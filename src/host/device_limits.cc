// SPDX-License-Identifier: Apache-2.0
#include "host/device_limits.h"

#include "decrypt/package_layout.h"
#include "host/stream_cipher.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// A 32-bit device maps no file of 2 GiB or more.
constexpr off_t MAPPABLE_LIMIT = off_t{2} << 30;

// Rounds up: 1 and 4096 both give 4096, 4097 gives 8192, and an empty file takes no page.
off_t in_whole_pages(off_t size) {
  return (size + DEVICE_PAGE_SIZE - 1) / DEVICE_PAGE_SIZE * DEVICE_PAGE_SIZE;
}

}  // namespace

std::optional<failure> file_size_problem(off_t size) {
  if (size < MAPPABLE_LIMIT) return std::nullopt;
  return failure_of("2 GiB or more, too large to map on a 32-bit device");
}

std::optional<failure> package_size_tally::add_file(const std::string& path, off_t size,
                                                    bool encrypted, off_t kept) {
  off_t stored = encrypted ? encrypted_size(size - kept) + kept : size;
  ramdisk_bytes_ += in_whole_pages(stored);
  std::optional<failure> too_large = encrypted ? file_size_problem(stored) : std::nullopt;
  if (!too_large) return std::nullopt;
  return failure_of(shown_path(path) + " would have " + std::to_string(stored) +
                    " bytes encrypted, " + failure_text(*too_large));
}

std::optional<failure> package_size_tally::ramdisk_problem() const {
  if (ramdisk_bytes_ <= RAMDISK_SIZE) return std::nullopt;
  return failure_of("would need " + std::to_string(ramdisk_bytes_) +
                    " bytes of the ramdisk (each file in whole " +
                    std::to_string(DEVICE_PAGE_SIZE) + "-byte pages), more than its " +
                    std::to_string(RAMDISK_SIZE_GIB) + " GiB");
}

std::optional<failure> package_size_tally::package_problem(const std::string& dir) const {
  std::optional<failure> too_large = ramdisk_problem();
  if (!too_large) return std::nullopt;
  return failure_of(shown_path(dir) + " " + failure_text(*too_large));
}

}  // namespace fwdecrypt
