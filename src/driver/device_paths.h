#pragma once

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
inline constexpr char NULL_DEVICE[] = "/dev/null";
inline constexpr char KEY_STORE[] = FWDECRYPT_KEY_STORE;
inline constexpr char HANDOFF_COMMAND[] = "/mnt/ramdisk/setup/check && /mnt/ramdisk/setup/patch";
inline constexpr char RAMDISK_COMMAND[] = "mount /mnt/ramdisk -o remount,size=2G";

}  // namespace fwdecrypt
