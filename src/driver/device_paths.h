// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "decrypt/package_layout.h"
#include "driver/deployment_config.h"
#include "generated/shared_numbers.h"

namespace fwdecrypt {

// The device's fixed paths and command lines, all in one place. Nothing at run time moves
// them: no option, no environment variable.
// The package lies under RAMDISK as setup/ and flash.bin (see package_layout.h).
#define FWDECRYPT_RAMDISK "/mnt/ramdisk"
inline constexpr char RAMDISK[] = FWDECRYPT_RAMDISK;
inline constexpr char VERIFIER[] = "/usr/bin/verify_pkg";
inline constexpr char SHELL[] = "/bin/sh";
inline constexpr char SHELL_NAME[] = "sh";
inline constexpr char INIT_SCRIPTS[] = "/etc/init.d/";
inline constexpr char KEY_STORE[] = FWDECRYPT_KEY_STORE;
// Remounts RAMDISK with room for RAMDISK_SIZE_GIB, the size the engineers' tools hold a
// package to.
inline constexpr char RAMDISK_COMMAND[] =
    "mount " FWDECRYPT_RAMDISK " -o remount,size=" FWDECRYPT_RAMDISK_GIB_TEXT "G";

// The package archive the upgrade process unpacked, beside the package.
inline std::string package_archive() { return std::string(RAMDISK) + "/flash.pkg"; }

// "RAMDISK/setup/check && RAMDISK/setup/patch": the package's own scripts, patch only once
// check has passed.
inline std::string handoff_command() {
  std::string setup = std::string(RAMDISK) + "/" + SETUP_NAME + "/";
  return setup + CHECK_SCRIPT_NAME + " && " + setup + PATCH_SCRIPT_NAME;
}

}  // namespace fwdecrypt
