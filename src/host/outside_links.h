#pragma once

#include <string>
#include <vector>

#include "host/package_directory.h"

namespace fwdecrypt {

// Every file that decrypting the package in place would write although it also has a path
// outside the package (a copy made with `cp -al` shares its files with the original), one line
// each, by the first path the device's walk meets; empty when there is none. Files the device
// leaves alone may be linked from anywhere.
std::vector<std::string> files_linked_outside(const package_directory& package);

}  // namespace fwdecrypt
