#include "decrypt/package_layout.h"

namespace fwdecrypt {

std::vector<std::string> skip_list(const package_layout& layout) {
  const std::string& root = layout.setup_root;
  return {root + "/install", root + "/release-list", root + "/sign.sf", root + "/manifest.mf"};
}

}  // namespace fwdecrypt
