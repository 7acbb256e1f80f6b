// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "host/package_manifest.h"
#include "system/failure.h"

namespace fwdecrypt {

// Reads the manifest file at path, or standard input where path is "-". Returns nothing, or why it
// cannot be had: a failed call ("Open file fail PATH (ERRNO:TEXT)") or "Manifest PATH (PROBLEM)"
// for a file that is not a manifest, or a terminal, which holds none.
[[nodiscard]] std::optional<failure> read_manifest_file(const std::string& path,
                                                        package_manifest& manifest);

// Writes manifest to path, never over what is there, and to disk. Returns nothing, or the
// failed call; a file half written is removed again.
[[nodiscard]] std::optional<failure> write_manifest_file(const std::string& path,
                                                         const package_manifest& manifest);

}  // namespace fwdecrypt
