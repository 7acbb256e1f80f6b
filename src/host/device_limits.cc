#include "host/device_limits.h"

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

}  // namespace fwdecrypt
