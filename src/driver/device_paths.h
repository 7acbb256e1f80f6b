// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "decrypt/package_layout.h"
#include "driver/deployment_config.h"

namespace fwdecrypt {

// The device's fixed paths and command lines, all in one place. Nothing at run time moves
// them: no option, no environment variable.
// The package lies under RAMDISK as setup/ and flash.bin (see package_layout.h).
inline constexpr char RAMDISK[] = "/mnt/ramdisk";
inline constexpr char PACKAGE_ARCHIVE[] = "/mnt/ramdisk/flash.pkg";
inline constexpr char VERIFIER[] = "/usr/bin/verify_pkg";
inline constexpr char SHELL[] = "/bin/sh";
inline constexpr char SHELL_NAME[] = "sh";
inline constexpr char INIT_SCRIPTS[] = "/etc/init.d/";
inline constexpr char KEY_STORE[] = FWDECRYPT_KEY_STORE;
inline constexpr char RAMDISK_COMMAND[] = "mount /mnt/ramdisk -o remount,size=2G";

// "RAMDISK/setup/check && RAMDISK/setup/patch": the package's own scripts, patch only once
// check has passed.
inline std::string handoff_command() {
  std::string setup = std::string(RAMDISK) + "/" + SETUP_NAME + "/";
  return setup + "check && " + setup + "patch";
}

}  // namespace fwdecrypt
