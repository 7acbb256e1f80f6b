// SPDX-License-Identifier: Apache-2.0
#include "driver/system_preparation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "driver/deployment_config.h"
#include "driver/device_paths.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// The names as configured (by default eventd; streamd, recordd, audiod, rtspd, onvifd, webd;
// upgrade.cgi, pkgupdated), each in its clause, in order.
TEST(SystemPreparationTest, CommandLinesFromTheDeploymentData) {
  std::string services = std::string("killall -9 ") + DEVICE_EVENT_DAEMON + " >/dev/null 2>&1 ;";
  for (const std::string& name : test::words(DEVICE_SERVICES)) {
    services += "/etc/init.d/" + name + " stop >/dev/null 2>&1 ;";
  }
  std::string frontends;
  for (const std::string& name : test::words(DEVICE_FRONTENDS)) {
    frontends += "killall -9 " + name + " >/dev/null 2>&1 ;";
  }
  EXPECT_EQ(service_stop_command(EVENT_DAEMON, SERVICES), services);
  EXPECT_EQ(frontend_stop_command(FRONTENDS), frontends);
}

TEST(SystemPreparationTest, HandoffRunsThePackageScriptsOnTheRamdisk) {
  EXPECT_EQ(handoff_command(), "/mnt/ramdisk/setup/check && /mnt/ramdisk/setup/patch");
}

TEST(SystemPreparationTest, OnvifModeOnlyForExactlyOne) {
  struct {
    std::optional<const char*> value;
    bool onvif;
  } cases[] = {{std::nullopt, false}, {"", false},   {"0", false},
               {"true", false},       {"1 ", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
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
