// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/file_digest.h"

namespace fwdecrypt {

// The file encrypt --manifest writes and verify --manifest reads: a first line naming the
// format, then two sections, each a line of its own ("# ciphertext", "# plaintext") followed
// by lines in sha256sum's form, so that `sha256sum -c` checks either section:
//
//   # fwdecrypt-package manifest 1
//   # ciphertext
//   HEX  PATH        every file of the package as it lies, PATH relative to the package
//   # plaintext
//   HEX  PATH        its plaintext: the file of the source, the flash image without its
//                    trailer
//
// Both sections list the same paths, sorted bytewise, so that the file depends only on the
// package. A path holding a backslash or a newline is written as sha256sum writes it: the
// line begins with a backslash, and those two are written "\\" and "\n".
struct package_manifest {
  struct entry {
    sha256_digest stored{};
    sha256_digest plain{};
  };
  std::map<std::string, entry> files;  // by path relative to the package
};

std::string manifest_text(const package_manifest& manifest);

// Reads a manifest's text into manifest. Returns nothing, or the first problem, naming its
// line and what is wrong there, such as "line 4 lists flash.bin again, after line 3".
[[nodiscard]] std::optional<std::string> parse_manifest(std::string_view text,
                                                        package_manifest& manifest);

}  // namespace fwdecrypt
