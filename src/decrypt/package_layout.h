// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "generated/shared_numbers.h"

namespace fwdecrypt {

// A package directory holds the setup tree and the flash image under these names, on the
// device's ramdisk as on an engineer's machine.
inline constexpr char SETUP_NAME[] = "setup";
inline constexpr char FLASH_IMAGE_NAME[] = "flash.bin";
// The setup tree's scripts the device hands over to once it has decrypted the package: check,
// then patch once check has passed. Both must be there and runnable for a package to install.
inline constexpr char CHECK_SCRIPT_NAME[] = "check";
inline constexpr char PATCH_SCRIPT_NAME[] = "patch";
inline constexpr off_t FLASH_TRAILER_SIZE = SHARED_FLASH_TRAILER_BYTES;

// The ramdisk the package lies on, as the device sizes it before decrypting: the whole
// package must fit, each file in whole pages.
inline constexpr int RAMDISK_SIZE_GIB = SHARED_RAMDISK_GIB;
inline constexpr off_t RAMDISK_SIZE = off_t{RAMDISK_SIZE_GIB} << 30;

// Whether the flash image ends in a trailer that is not ciphertext. The device decides by
// its verifier program: where it exists, the whole image is ciphertext. Engineers say which
// kind of device a package is made for.
enum class flash_trailer { by_verifier, present, absent };

// Where an unpacked package lies. The device's own layout is fixed in the driver; tests
// point it at a temporary directory.
struct package_layout {
  std::string setup_root;   // root of the setup tree
  std::string flash_image;  // may end in a trailer that is not ciphertext
  std::string verifier;     // for flash_trailer::by_verifier
  flash_trailer trailer = flash_trailer::by_verifier;
};

// The layout of the package directory dir (no trailing slash).
package_layout package_at(const std::string& dir, flash_trailer trailer,
                          const std::string& verifier = "");

// The setup tree's top-level entries that are shipped in plaintext.
std::vector<std::string> skip_list(const package_layout& layout);

bool flash_has_trailer(const package_layout& layout);

// The bytes at the flash image's end that are not ciphertext: FLASH_TRAILER_SIZE or 0.
off_t flash_trailer_size(const package_layout& layout);

// How much of the file at path is ciphertext: all of it, but for the flash image's trailer.
off_t ciphertext_length(const package_layout& layout, const std::string& path, off_t file_size);

}  // namespace fwdecrypt
