// SPDX-License-Identifier: Apache-2.0
#include "host/temporary_name.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace fwdecrypt {
namespace {

// Splits paths at their last slash and makes names for temporaries, all of them this prefix
// followed by six characters. The template leaves those as X for mkstemp or mkdtemp to fill, while
// the random name has them filled here.
constexpr char TEMPORARY_PREFIX[] = ".fwdecrypt-";
constexpr char RANDOM_PART[] = "XXXXXX";

}  // namespace

std::string directory_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporary_template_beside(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  // The slash is kept, so "/a" gives a template in the root and a bare "a" a relative one.
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return directory + TEMPORARY_PREFIX + RANDOM_PART;
}

std::optional<failure> random_temporary_name(std::string& name) {
  // The letters and digits mkstemp draws from: names that need no quoting anywhere.
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  name = std::string(TEMPORARY_PREFIX) + RANDOM_PART;
  unsigned char bytes[sizeof RANDOM_PART - 1];
  ssize_t drawn = ::getrandom(bytes, sizeof bytes, 0);
  // A draw this small is never cut short once the system has its entropy: EIO is for the
  // impossible.
  if (drawn != static_cast<ssize_t>(sizeof bytes)) {
    return call_failure(drawn < 0 ? errno : EIO, "Get random bytes fail");
  }
  std::size_t first = name.size() - sizeof bytes;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    name[first + i] = ALPHABET[bytes[i] % (sizeof ALPHABET - 1)];
  }
  return std::nullopt;
}

}  // namespace fwdecrypt
