// SPDX-License-Identifier: Apache-2.0
#include "driver/system_preparation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "driver/device_paths.h"

namespace fwdecrypt {
namespace {

// The command texts as the device's shell gets them, written out whole: each clause in
// order, nothing between the clauses, and a list of one or none as well as the default's.
TEST(SystemPreparationTest, StopCommandsAreTheDevicesTexts) {
  constexpr const char* DEFAULT_SERVICES[] = {"streamd", "recordd", "audiod",
                                              "rtspd",   "onvifd",  "webd"};
  constexpr const char* ONE_SERVICE[] = {"streamd"};
  constexpr const char* DEFAULT_FRONTENDS[] = {"upgrade.cgi", "pkgupdated"};
  EXPECT_EQ(service_stop_command("eventd", DEFAULT_SERVICES),
            "killall -9 eventd >/dev/null 2>&1 ;"
            "/etc/init.d/streamd stop >/dev/null 2>&1 ;"
            "/etc/init.d/recordd stop >/dev/null 2>&1 ;"
            "/etc/init.d/audiod stop >/dev/null 2>&1 ;"
            "/etc/init.d/rtspd stop >/dev/null 2>&1 ;"
            "/etc/init.d/onvifd stop >/dev/null 2>&1 ;"
            "/etc/init.d/webd stop >/dev/null 2>&1 ;");
  EXPECT_EQ(service_stop_command("eventd", ONE_SERVICE),
            "killall -9 eventd >/dev/null 2>&1 ;/etc/init.d/streamd stop >/dev/null 2>&1 ;");
  EXPECT_EQ(frontend_stop_command(DEFAULT_FRONTENDS),
            "killall -9 upgrade.cgi >/dev/null 2>&1 ;killall -9 pkgupdated >/dev/null 2>&1 ;");
  EXPECT_EQ(frontend_stop_command({}), "");
}

// The remount the device runs, whatever builds it.
TEST(SystemPreparationTest, RamdiskRemountIsTheDevicesText) {
  EXPECT_EQ(std::string(RAMDISK_COMMAND), "mount /mnt/ramdisk -o remount,size=2G");
}

TEST(SystemPreparationTest, HandoffRunsThePackageScriptsOnTheRamdisk) {
  // Written out in full, so moving RAMDISK or renaming the setup directory has to be confirmed
  // here too.
  EXPECT_EQ(handoff_command(), "/mnt/ramdisk/setup/check && /mnt/ramdisk/setup/patch");
}

TEST(SystemPreparationTest, OnvifModeOnlyForExactlyOne) {
  // nullopt stands for an unset variable, which getenv reports as null, unlike the empty string.
  // "1 " shows that trailing space is not trimmed.
  struct {
    std::optional<const char*> value;
    bool onvif;
  } cases[] = {{std::nullopt, false}, {"", false},   {"0", false},
               {"true", false},       {"1 ", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // The environment belongs to the whole process, so each case sets or clears it itself, and the
    // last line keeps "1" from leaking into later tests.
    if (c.value) {
      ::setenv("IS_ONVIF", *c.value, 1);
    } else {
      ::unsetenv("IS_ONVIF");
    }
    EXPECT_EQ(onvif_mode(), c.onvif);
  }
  ::unsetenv("IS_ONVIF");
}

// The command line the device's ramdisk has always been remounted with, to the letter.
TEST(SystemPreparationTest, RamdiskCommandIsTheRemountToTwoGigabytes) {
  EXPECT_STREQ(RAMDISK_COMMAND, "mount /mnt/ramdisk -o remount,size=2G");
}

}  // namespace
}  // namespace fwdecrypt
