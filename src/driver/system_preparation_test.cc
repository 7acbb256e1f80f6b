#include "driver/system_preparation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "driver/deployment_config.h"

namespace fwdecrypt {
namespace {

TEST(SystemPreparationTest, CommandLinesFromTheDeploymentData) {
  EXPECT_EQ(service_stop_command(EVENT_DAEMON, SERVICES),
            "killall -9 eventd >/dev/null 2>&1 ;"
            "/etc/init.d/streamd stop >/dev/null 2>&1 ;"
            "/etc/init.d/recordd stop >/dev/null 2>&1 ;"
            "/etc/init.d/audiod stop >/dev/null 2>&1 ;"
            "/etc/init.d/rtspd stop >/dev/null 2>&1 ;"
            "/etc/init.d/onvifd stop >/dev/null 2>&1 ;"
            "/etc/init.d/webd stop >/dev/null 2>&1 ;");
  EXPECT_EQ(frontend_stop_command(FRONTENDS),
            "killall -9 upgrade.cgi >/dev/null 2>&1 ;"
            "killall -9 pkgupdated >/dev/null 2>&1 ;");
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

}  // namespace
}  // namespace fwdecrypt
