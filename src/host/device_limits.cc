#include "host/device_limits.h"

#include "decrypt/shown_path.h"

namespace fwdecrypt {
namespace {

constexpr off_t DEVICE_LIMIT = off_t{2} << 30;

}  // namespace

std::string file_size_problem(off_t size) {
  return size >= DEVICE_LIMIT ? "2 GiB or more, too large to map on a 32-bit device" : "";
}

std::string package_size_problem(off_t size) {
  return size > DEVICE_LIMIT ? "more than the ramdisk's 2 GiB" : "";
}

std::string would_have(const std::string& path, off_t size, const std::string& problem) {
  return shown_path(path) + " would have " + std::to_string(size) + " bytes encrypted, " + problem;
}

}  // namespace fwdecrypt
