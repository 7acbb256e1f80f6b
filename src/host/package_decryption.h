#pragma once

#include "decrypt/key_material.h"
#include "host/outside_links.h"
#include "host/package_directory.h"

namespace fwdecrypt {

// Decrypts the package in place as the device does, with the device's messages, the tree
// first, then the flash image. Before each file is written, it checks on the opened file
// that it is still the regular file the walk saw and that no link to it has been made from
// outside the package since links counted the paths inside it. A failed
// flash image is explained where the device says nothing more: shorter than its trailer, or
// made for the other kind of device. Returns the number of files and directories that
// failed. Once interrupted (see interruption.h), it finishes the file in hand and begins no
// other.
int decrypt_package(const package_directory& package, const package_links& links,
                    const key_material& key);

}  // namespace fwdecrypt
