#pragma once

#include <sys/types.h>

#include <string>

namespace fwdecrypt {

// What a device can take, as verify judges a package and encrypt judges its source: a 32-bit
// device maps no file of 2 GiB or more, and its 2 GiB ramdisk holds no larger package. Each
// returns why a file or a whole package of size bytes cannot be taken, or "".
std::string file_size_problem(off_t size);
std::string package_size_problem(off_t size);

// The refusal of path, which would have size bytes in the package, for problem.
std::string would_have(const std::string& path, off_t size, const std::string& problem);

}  // namespace fwdecrypt
