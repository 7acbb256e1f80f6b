#include "host/device_limits.h"

#include "host/stream_cipher.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

constexpr off_t DEVICE_LIMIT = off_t{2} << 30;

std::string would_have(const std::string& path, off_t size, const std::string& problem) {
  return shown_path(path) + " would have " + std::to_string(size) + " bytes encrypted, " + problem;
}

}  // namespace

std::string file_size_problem(off_t size) {
  return size >= DEVICE_LIMIT ? "2 GiB or more, too large to map on a 32-bit device" : "";
}

std::string package_size_problem(off_t size) {
  return size > DEVICE_LIMIT ? "more than the ramdisk's 2 GiB" : "";
}

std::string package_size_tally::add_file(const std::string& path, off_t size, bool encrypted,
                                         off_t kept) {
  off_t stored = encrypted ? encrypted_size(size - kept) + kept : size;
  bytes_ += stored;
  std::string problem = encrypted ? file_size_problem(stored) : "";
  return problem.empty() ? "" : would_have(path, stored, problem);
}

std::string package_size_tally::package_problem(const std::string& dir) const {
  std::string problem = package_size_problem(bytes_);
  return problem.empty() ? "" : would_have(dir, bytes_, problem);
}

}  // namespace fwdecrypt
