// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "host/package_directory.h"
#include "system/failure.h"

namespace fwdecrypt {

// Whether a package must carry setup/patch. A team whose setup/check does the whole upgrade
// says so (--no-patch); the device's shell then never gets past check.
enum class patch_script { required, absent_allowed };

// What keeps the device from installing the package once it has decrypted it: it runs
// "setup/check && setup/patch", so each must be a regular file (no link) with its owner's
// execute bit. One line each: missing, not a regular file, or not executable. Decryption
// keeps the mode, so the check holds for a plaintext package and an encrypted one alike.
[[nodiscard]] std::vector<failure> handoff_problems(const package_directory& package,
                                                    patch_script patch);

}  // namespace fwdecrypt
