// SPDX-License-Identifier: Apache-2.0
#include "host/manifest_report.h"

#include "decrypt/final_block.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

std::string reason(const manifest_difference& d, manifest_reference reference) {
  bool manifest = reference == manifest_reference::manifest;
  switch (d.what) {
    case manifest_difference::kind::missing:
      return manifest ? "missing; the manifest lists it" : "missing; the source has it";
    case manifest_difference::kind::unlisted:
      return manifest ? "not in the manifest" : "not in the source";
    case manifest_difference::kind::unread:
      return d.detail;
    case manifest_difference::kind::different:
      break;
  }
  std::string parts = d.stored_differs && d.plain_differs ? "ciphertext and plaintext differ"
                      : d.stored_differs                  ? "ciphertext differs"
                                                          : "plaintext differs";
  std::string text = "its " + parts + " from the " + (manifest ? "manifest's" : "source's");
  if (d.first_difference) {
    text += "; the plaintext from byte " + std::to_string(*d.first_difference) + " (block " +
            std::to_string(*d.first_difference / BLOCK_SIZE) + ") on";
  }
  if (!d.detail.empty()) text += "; it does not decrypt (" + d.detail + ")";
  return text;
}

}  // namespace

std::vector<std::string> mismatch_lines(const std::vector<manifest_difference>& differences,
                                        manifest_reference reference,
                                        const std::string& package_dir,
                                        const std::string& src_dir) {
  std::vector<std::string> lines;
  for (const manifest_difference& d : differences) {
    const std::string& dir = d.in_source ? src_dir : package_dir;
    lines.push_back("Mismatch " + shown_path(dir + "/" + d.path) + ": " + reason(d, reference));
  }
  return lines;
}

}  // namespace fwdecrypt
