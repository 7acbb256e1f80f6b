// SPDX-License-Identifier: Apache-2.0
#include "host/manifest_report.h"

#include <algorithm>

#include "decrypt/final_block.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// Where the plaintext first differs from the source's: a byte and its block, or, where one is
// the other cut short, both ends; for ciphertext of another length than the source's makes
// that does not decrypt, where it ends.
std::string where_it_differs(const manifest_difference& d) {
  // Dereferenced unchecked: reason() calls this only where first_difference is set.
  off_t at = *d.first_difference;
  // A negative size counts as none to show. This case comes first because it needs no plaintext of
  // the file, only the two ciphertext lengths.
  if (d.plain_size < 0 && d.stored_size >= 0 && d.stored_size != d.source_stored_size) {
    return "; its ciphertext ends after " + std::to_string(d.stored_size) +
           " bytes, the source's encrypted after " + std::to_string(d.source_stored_size);
  }
  // With sizes 100 and 160 and a first difference at 100, the shorter is a prefix of the longer,
  // so both ends are told. A first difference at 40 lies inside both, and the byte is told
  // instead.
  bool one_ends = d.plain_size >= 0 && d.plain_size != d.source_plain_size &&
                  at == std::min(d.plain_size, d.source_plain_size);
  if (one_ends) {
    return "; the plaintext ends after " + std::to_string(d.plain_size) +
           " bytes, the source's after " + std::to_string(d.source_plain_size) +
           ", and is alike up to the shorter one's end";
  }
  // Blocks count from 0: byte BLOCK_SIZE - 1 is still in block 0, byte BLOCK_SIZE the first of
  // block 1.
  return "; the plaintext from byte " + std::to_string(at) + " (block " +
         std::to_string(at / BLOCK_SIZE) + ") on";
}

std::string reason(const manifest_difference& d, manifest_reference reference) {
  bool manifest = reference == manifest_reference::manifest;
  switch (d.what) {
    case manifest_difference::kind::missing:
      return manifest ? "missing; the manifest lists it" : "missing; the source has it";
    case manifest_difference::kind::unlisted:
      return manifest ? "not in the manifest" : "not in the source";
    case manifest_difference::kind::unread:
    case manifest_difference::kind::other_kind:
      // For these two kinds detail is the whole reason, shown as it stands.
      return d.detail;
    case manifest_difference::kind::different:
      break;
  }
  // Neither flag set would also read "plaintext differs", so a difference of this kind needs at
  // least one of them.
  std::string parts = d.stored_differs && d.plain_differs ? "ciphertext and plaintext differ"
                      : d.stored_differs                  ? "ciphertext differs"
                                                          : "plaintext differs";
  std::string text = "its " + parts + " from the " + (manifest ? "manifest's" : "source's");
  if (d.first_difference) text += where_it_differs(d);
  // Here detail only adds why decryption failed; empty, it adds nothing.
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
    // Chosen for each difference, so one list can name paths below both directories.
    const std::string& dir = d.in_source ? src_dir : package_dir;
    lines.push_back("Mismatch " + shown_path(dir + "/" + d.path) + ": " + reason(d, reference));
  }
  return lines;
}

}  // namespace fwdecrypt
