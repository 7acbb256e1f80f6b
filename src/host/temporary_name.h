// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "system/failure.h"

namespace fwdecrypt {

// The directory path lies in ("." for a bare name, "/" for a name in the root).
std::string directory_of(const std::string& path);

// The name path has in directory_of(path): what is left after its last slash.
std::string name_of(const std::string& path);

// A template for mkstemp or mkdtemp, for a temporary beside path that becomes path by a
// rename in the same directory. Its name is short and fixed in length, so that it fits
// wherever path's own name does, however long that is.
std::string temporary_template_beside(const std::string& path);

// A name of the template's form with its six X filled in at random, for a call that makes a
// name itself and fails where it is taken (the caller tries another). Fails where the system
// gives no random bytes: "Get random bytes fail (ERRNO:TEXT)", with no path.
[[nodiscard]] std::optional<failure> random_temporary_name(std::string& name);

}  // namespace fwdecrypt
