// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "decrypt/package_layout.h"
#include "decrypt/tree_walker.h"
#include "system/failure.h"

namespace fwdecrypt {

// A package directory as the device finds it on its ramdisk: setup/ and flash.bin, either
// of them absent but not both, and nothing else.
struct package_directory {
  std::string dir;  // normalised: no trailing slash
  bool has_setup = false;
  bool has_flash_image = false;
  package_layout layout;
  struct stat flash_image_status {};  // as examined, where has_flash_image
  struct stat dir_status {};          // dir's own, as before anything here listed it
};

// Walks the parts of package that are there, in the device's order (see walk_package).
void walk_package(const package_directory& package, tree_visitor& visitor,
                  plaintext_entries plaintext = plaintext_entries::kept);

// dir without trailing slashes ("/" stays), so that joined paths match the skip list.
std::string normalise_directory(std::string dir);

// Examines the top level of dir. Returns every reason it is not a package, one line each
// (none when it is); out is filled either way.
[[nodiscard]] std::vector<failure> examine_package(const std::string& dir, flash_trailer trailer,
                                                   package_directory& out);

// When a flash image of size bytes is shorter than the trailer layout gives it, says so
// ("has N bytes, fewer than its 8-byte trailer", words for the caller to put after the
// image's path); otherwise nothing.
[[nodiscard]] std::optional<failure> flash_trailer_problem(const package_layout& layout,
                                                           off_t size);

// When a flash image of size bytes fits the other kind of device than layout's (a trailer
// or none), says so, in words for the caller to put after the image's path; otherwise
// nothing. Such an image can only fail the length check.
[[nodiscard]] std::optional<failure> flash_made_for_other_kind(const package_layout& layout,
                                                               off_t size);

}  // namespace fwdecrypt
