// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "host/package_directory.h"
#include "system/failure.h"

namespace fwdecrypt {

// Everything that would stop a package from being made of src, one line each: special files
// (a package cannot carry them), entries that cannot be read, a flash image shorter than its
// trailer, a file or a whole package that would be too large for the device once encrypted.
// Reads nothing but directory listings and file types and sizes; writes nothing.
[[nodiscard]] std::vector<failure> source_problems(const package_directory& src);

// What keeps out from being made of src: it exists (it is never overwritten), or it lies
// inside src, which would then be written and copied into itself.
[[nodiscard]] std::vector<failure> output_problems(const package_directory& src,
                                                   const std::string& out);

// What keeps encrypt from writing its manifest to the path manifest, told before anything is
// made: it is out, or lies inside out or src (links resolved as far as each path exists), it
// exists, or its directory cannot take it. Empty when manifest is empty.
[[nodiscard]] std::vector<failure> manifest_path_problems(const package_directory& src,
                                                          const std::string& out,
                                                          const std::string& manifest);

// "PATH is TYPE: a package holds none", for a special file met before or while writing.
[[nodiscard]] failure special_file_problem(const std::string& path, const std::string& type);

// "OUT lies inside SRC: the package would be written into its source"; with as, the path by
// which the walk met OUT inside SRC, "(as AS)" after SRC.
[[nodiscard]] failure written_into_source_problem(const std::string& out, const std::string& src,
                                                  const std::string& as = {});

}  // namespace fwdecrypt
