// SPDX-License-Identifier: Apache-2.0
// The run as the upgrade process sees it: decryption, the handoff to the package scripts
// and the exit status.
#include <gtest/gtest.h>

#include "e2e/sandbox.h"

namespace fwdecrypt::e2e {
namespace {

// Made on first use: every test of the program starts a process of its own, most without it.
const std::string& flash_plaintext() {
  // 3145828 bytes, 4 past a multiple of 16, so the last cipher block is partly padding.
  static const std::string bytes = test::pseudo_random_bytes(3 * 1024 * 1024 + 100, 21);
  return bytes;
}

// gtest builds the fixture anew for each test, so box starts fresh; tests that loop over cases
// make a sandbox per case instead.
class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }

  // A package with scripts and a flash image with its trailer, for a device without the
  // verifier.
  void standard_package(int check_status = 0, int patch_status = 0) {
    box.package_scripts(check_status, patch_status);
    // The 8 trailer bytes follow the ciphertext unencrypted. Left on, they would make the length
    // no multiple of the 16-byte block.
    box.plain("flash.bin", test::openssl_encrypt(flash_plaintext()) + "TRAILER!");
  }

  sandbox box;
};

TEST_F(HandoffTest, ScriptsRunOnTheDecryptedPackageAndPatchDecidesTheStatus) {
  // check's 0 lets patch run, and patch's 3 becomes the status of the whole run.
  standard_package(0, 3);
  run_result r = box.run();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "check ran\npatch ran\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.record("order"), "check\npatch\n");
  EXPECT_TRUE(r.ramdisk_file("flash.bin") == flash_plaintext());
}

TEST_F(HandoffTest, FailingCheckStopsBeforePatch) {
  standard_package(5, 0);
  run_result r = box.run();
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.record("order"), "check\n");
}

TEST_F(HandoffTest, OnlyAnExactFirstArgumentDashDStopsBeforeTheHandoff) {
  struct {
    std::vector<std::string> args;
    bool handoff;
  } cases[] = {
      {{"-d"}, false}, {{"-d", "extra"}, false}, {{"-D"}, true}, {{"--d"}, true},
      {{"-d "}, true}, {{"x", "-d"}, true},      {{""}, true},   {{}, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets make an empty argument and the trailing space of "-d " visible in the trace.
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    sandbox one;
    // patch ends with 7, so a run that reached the scripts can't be mistaken for one that -d ended
    // with 0.
    one.package_scripts(0, 7);
    one.plain("flash.bin", test::openssl_encrypt("flash") + "TRAILER!");
    one.args = c.args;
    run_result r = one.run();
    EXPECT_EQ(r.status, c.handoff ? 7 : 0);
    EXPECT_EQ(r.recorded("order"), c.handoff);
    EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash");
    EXPECT_EQ(r.ramdisk_file("setup/check").rfind("#!/bin/sh\n", 0), 0u);
  }
}

TEST_F(HandoffTest, DashDExitsZeroEvenWhenFilesFail) {
  box.package_scripts();
  // Without the verifier the last 8 bytes count as trailer: 31 - 8 = 23, not a multiple of 16, so
  // decryption fails. The whole file, those 8 bytes included, must stay as it was.
  box.plain("flash.bin", "not ciphertext at all, 31 bytes");
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("wrong final block length"), std::string::npos) << r.err;
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "not ciphertext at all, 31 bytes");
}

TEST_F(HandoffTest, FlashTrailerFollowsTheVerifiersPresence) {
  std::string ciphertext = test::openssl_encrypt(flash_plaintext());
  struct {
    bool verifier;
    std::string flash;
  } cases[] = {{false, ciphertext + "TRAILER!"}, {true, ciphertext}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verifier ? "verifier present" : "verifier absent");
    sandbox one;
    one.package_scripts();
    one.plain("flash.bin", c.flash);
    // The script's failing status plays no part in the expected result: its presence alone decides
    // about the trailer.
    if (c.verifier) one.usr_bin_file("verify_pkg", "#!/bin/sh\nexit 1\n");
    one.args = {"-d"};
    run_result r = one.run();
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(r.ramdisk_file("flash.bin") == flash_plaintext());
  }
}

TEST_F(HandoffTest, MissingFlashImageIsReportedBeforeTheScriptsSpeak) {
  box.package_scripts();
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  // The tool and the scripts share standard output, so the tool's lines must be flushed before the
  // handoff to come first.
  EXPECT_EQ(r.out,
            "Open file fail /mnt/ramdisk/flash.bin (2:No such file or directory)\n"
            "Decrypt fail /mnt/ramdisk/flash.bin\n"
            "check ran\npatch ran\n");
}

TEST_F(HandoffTest, RefusedKeyStoreEndsTheRunBeforeAnyDecryption) {
  struct {
    const char* name;
    std::string command;  // run on the key store in the /etc layer
    const char* reason;
  } cases[] = {
      {"readable by others", "chmod 0644", "has mode 0644"},
      {"missing", "rm", "(2:No such file or directory)"},
      {"truncated", "truncate -s 100", "has 100 bytes, not 1536"},
      {"owned by another user", "chown 4321", "is owned by user 4321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox one;
    one.package_scripts();
    std::string flash = test::openssl_encrypt("flash") + "TRAILER!";
    one.plain("flash.bin", flash);
    ASSERT_EQ(test::run_shell(c.command + " '" + one.key_store_upper() + "'"), 0);
    run_result r = one.run();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(DEVICE_KEY_STORE), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // Exactly one line: a refusal gives its reason and nothing follows.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The trailer is still there, so the flash image was not touched before the key store was
    // refused.
    EXPECT_EQ(r.ramdisk_file("flash.bin"), flash);
    EXPECT_FALSE(r.recorded("order"));
  }
}

TEST_F(HandoffTest, ShellThatCannotStartIsAFailureNotASuccess) {
  standard_package();
  box.remove_from_usr_bin("sh");  // /bin/sh on a merged-/usr system
  run_result r = box.run();
  // A status of 0 would make the upgrade look done though no script ran.
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.out, "Exec fail /bin/sh (2:No such file or directory)\n");
  // Decryption comes before the attempt to start the shell, so its result stays although the run
  // fails.
  EXPECT_TRUE(r.ramdisk_file("flash.bin") == flash_plaintext());
}

}  // namespace
}  // namespace fwdecrypt::e2e
