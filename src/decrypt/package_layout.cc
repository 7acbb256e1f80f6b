// SPDX-License-Identifier: Apache-2.0
#include "decrypt/package_layout.h"

#include <unistd.h>

namespace fwdecrypt {

// Names the paths of a package and works out how much of a file is ciphertext. ciphertext_length()
// takes the trailer off the flash image only, and the layout's trailer setting, or else the
// verifier's presence, decides whether there is one.
package_layout package_at(const std::string& dir, flash_trailer trailer,
                          const std::string& verifier) {
  return {dir + "/" + SETUP_NAME, dir + "/" + FLASH_IMAGE_NAME, verifier, trailer};
}

std::vector<std::string> skip_list(const package_layout& layout) {
  const std::string& root = layout.setup_root;
  return {root + "/install", root + "/release-list", root + "/sign.sf", root + "/manifest.mf"};
}

bool flash_has_trailer(const package_layout& layout) {
  switch (layout.trailer) {
    case flash_trailer::present:
      return true;
    case flash_trailer::absent:
      return false;
    case flash_trailer::by_verifier:
      break;
  }
  // Looked up afresh on each call; any failure of access() counts as no verifier, and so as a
  // trailer.
  return ::access(layout.verifier.c_str(), F_OK) != 0;
}

off_t flash_trailer_size(const package_layout& layout) {
  return flash_has_trailer(layout) ? FLASH_TRAILER_SIZE : 0;
}

// Paths are compared as text, so the image must be spelled as in the layout. The result is
// negative for an image shorter than its trailer.
off_t ciphertext_length(const package_layout& layout, const std::string& path, off_t file_size) {
  return path == layout.flash_image ? file_size - flash_trailer_size(layout) : file_size;
}

}  // namespace fwdecrypt
