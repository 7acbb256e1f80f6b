// SPDX-License-Identifier: Apache-2.0
// What the device looks like once the tool has quieted it.
#include <gtest/gtest.h>

#include "e2e/sandbox.h"

namespace fwdecrypt::e2e {
namespace {

// The deployment data as configured.
const std::vector<std::string> SERVICES = test::words(DEVICE_SERVICES);
// The tests index entries 0 and 1, so the configured list must hold at least two names.
const std::vector<std::string> FRONTENDS = test::words(DEVICE_FRONTENDS);

// Each test builds its sandbox in its own body, after SetUp has had the chance to skip, then calls
// device() and may still change fields such as args, because nothing is handed over until run().
class PreparationTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }

  static void device(sandbox& box) {
    for (const std::string& service : SERVICES) {
      // Each stub logs its name and first argument, then prints on both streams. The tests compare
      // r.out and r.err exactly, so service output let through by the tool would fail them.
      box.etc_file("init.d/" + service,
                   "#!/bin/sh\necho \"" + service + " $1\" >>\"$RECORD/init\"\n" +
                       "echo noise from " + service + "\necho noise from " + service + " >&2\n",
                   0755);
    }
    box.decoys = {DEVICE_EVENT_DAEMON, FRONTENDS[0], FRONTENDS[1], "bystander"};
    box.package_scripts();
    box.plain("flash.pkg", "the package archive");
    box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
    box.stdin_contents = "the upgrade process's input\n";
    box.ramdisk_size = "16m";
  }
};

TEST_F(PreparationTest, DeviceIsQuietedBeforeDecryption) {
  struct {
    std::optional<std::string> is_onvif;
    bool onvif;
  } cases[] = {{std::nullopt, false}, {"", false},   {"0", false},
               {"true", false},       {"1 ", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.is_onvif ? "IS_ONVIF=[" + *c.is_onvif + "]" : "IS_ONVIF unset");
    sandbox box;
    device(box);
    if (c.is_onvif) box.env["IS_ONVIF"] = *c.is_onvif;
    run_result r = box.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "check ran\npatch ran\n");
    EXPECT_EQ(r.err, "");
    std::string stopped;
    for (const std::string& service : SERVICES) stopped += service + " stop\n";
    EXPECT_EQ(r.record("init"), stopped);
    std::map<std::string, std::string> expected = {{DEVICE_EVENT_DAEMON, "killed"},
                                                   {FRONTENDS[0], c.onvif ? "running" : "killed"},
                                                   {FRONTENDS[1], c.onvif ? "running" : "killed"},
                                                   {"bystander", "running"}};
    EXPECT_EQ(r.decoys, expected);
    EXPECT_FALSE(r.ramdisk_has("flash.pkg"));
    EXPECT_EQ(r.record("ramdisk.kb"), "2097152\n");
    EXPECT_EQ(r.record("check.stdin"), c.onvif ? r.work + "/stdin\n" : "/dev/null\n");
    // Open for reading: a script that reads its input gets the end of it, or the caller's.
    EXPECT_EQ(r.record("check.input"), c.onvif ? "the upgrade process's input\n" : "");
  }
}

TEST_F(PreparationTest, DashDIsNoDryRun) {
  sandbox box;
  device(box);
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  // The check script would print a line, so empty output shows that -d leaves the scripts out,
  // while the assertions below show that the preparation still happens.
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.decoys[DEVICE_EVENT_DAEMON], "killed");
  EXPECT_EQ(r.decoys[FRONTENDS[1]], "killed");
  EXPECT_NE(r.record("init"), "");
  EXPECT_FALSE(r.ramdisk_has("flash.pkg"));
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash image");
}

TEST_F(PreparationTest, KeyStoreFailureComesAfterThePreparation) {
  sandbox box;
  device(box);
  // The constructor has already provisioned the key store, so it has to be removed here, before
  // the run.
  ASSERT_EQ(test::run_shell("rm '" + box.key_store_upper() + "'"), 0);
  run_result r = box.run();
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.decoys[FRONTENDS[0]], "killed");
  EXPECT_NE(r.record("init"), "");
  EXPECT_FALSE(r.ramdisk_has("flash.pkg"));
}

TEST_F(PreparationTest, MissingArchiveAndServicesAreSilent) {
  sandbox box;
  box.package_scripts();
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
}  // namespace fwdecrypt::e2e
