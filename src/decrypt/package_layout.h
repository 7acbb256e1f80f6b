#pragma once

#include <string>
#include <vector>

namespace fwdecrypt {

// Where the unpacked package lies. The device's own layout is fixed in the driver; tests
// point it at a temporary directory.
struct package_layout {
  std::string setup_root;   // root of the setup tree
  std::string flash_image;  // may end in a trailer that is not ciphertext
  std::string verifier;     // when present, the flash image has no trailer
};

// The setup tree's top-level entries that are shipped in plaintext.
std::vector<std::string> skip_list(const package_layout& layout);

}  // namespace fwdecrypt
