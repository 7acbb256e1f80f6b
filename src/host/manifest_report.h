// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "host/manifest_check.h"

namespace fwdecrypt {

// What verify's manifest check is made against.
enum class manifest_reference { manifest, source };

// verify's line for each difference, without its end: "Mismatch PATH: REASON", PATH below
// package_dir, or below src_dir for a source's file that could not be read.
std::vector<std::string> mismatch_lines(const std::vector<manifest_difference>& differences,
                                        manifest_reference reference,
                                        const std::string& package_dir, const std::string& src_dir);

}  // namespace fwdecrypt
