// SPDX-License-Identifier: Apache-2.0
// The whole package: setup tree first, then the flash image.
#include <gtest/gtest.h>

#include "e2e/sandbox.h"

namespace fwdecrypt::e2e {
namespace {

// GoogleTest creates a new fixture for each test, so no package files carry over. The box is a
// member and is therefore constructed, key store included, before SetUp can skip.
class SetupTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
  sandbox box;
};

// The plaintext entries are matched directly under setup/: setup/sign.sf stays as laid, while
// setup/app/sign.sf is encrypted payload and must be decrypted.
TEST_F(SetupTreeTest, WholePackageIsDecryptedButItsPlaintextEntries) {
  box.package_scripts();
  // Large enough to be split between threads wherever more than one CPU is usable.
  const std::string payload = test::pseudo_random_bytes(3 * 1024 * 1024 + 33, 5);
  // The payload is 3 MiB plus 33 bytes, one byte past a 16-byte boundary, so its last block
  // carries 15 bytes of padding that must not reach the output.
  box.encrypted("setup/app/bin/daemon", payload, 0755);
  box.encrypted("setup/app/lib/libvideo.so", "library");
  box.encrypted("setup/app/sign.sf", "a signature one level down is payload");
  box.plain("setup/install", "#!/bin/sh\necho installer\n", 0755);
  box.plain("setup/release-list", "release 4.2\n");
  box.plain("setup/sign.sf", "SIGNATURE");
  box.plain("setup/manifest.mf", "MANIFEST");
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(r.ramdisk_file("setup/app/bin/daemon") == payload);
  EXPECT_EQ(r.ramdisk_file("setup/app/lib/libvideo.so"), "library");
  EXPECT_EQ(r.ramdisk_file("setup/app/sign.sf"), "a signature one level down is payload");
  EXPECT_EQ(r.ramdisk_file("setup/install"), "#!/bin/sh\necho installer\n");
  EXPECT_EQ(r.ramdisk_file("setup/release-list"), "release 4.2\n");
  EXPECT_EQ(r.ramdisk_file("setup/sign.sf"), "SIGNATURE");
  EXPECT_EQ(r.ramdisk_file("setup/manifest.mf"), "MANIFEST");
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash image");
}

TEST_F(SetupTreeTest, DamagedFileIsReportedAndTheRunGoesOn) {
  box.package_scripts();
  // Encrypted under another key, so the length is valid and the failure shows up only in the
  // padding check, as "bad decrypt".
  std::string damaged = test::openssl_encrypt("damaged payload", test::OTHER_KEY_HEX);
  box.plain("setup/app/damaged", damaged);
  box.encrypted("setup/app/zz-after", "after");
  // Split between threads on several CPUs; the handoff's exec still comes after it.
  const std::string flash = test::pseudo_random_bytes(2 * 1024 * 1024 + 7, 6);
  box.plain("flash.bin", test::openssl_encrypt(flash) + "TRAILER!");
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("bad decrypt"), std::string::npos) << r.err;
  // A file that fails to decrypt must keep its original ciphertext, not partial output.
  EXPECT_EQ(r.ramdisk_file("setup/app/damaged"), damaged);
  EXPECT_EQ(r.ramdisk_file("setup/app/zz-after"), "after");
  EXPECT_TRUE(r.ramdisk_file("flash.bin") == flash);
  // Both scripts still run, in this order, despite the damaged file.
  EXPECT_EQ(r.record("order"), "check\npatch\n");
}

TEST_F(SetupTreeTest, MissingSetupTreeStillLeavesTheFlashImageDecrypted) {
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  // An exact match: the missing tree gives this one line and nothing else, and the status stays 0.
  EXPECT_EQ(r.err, "Can't open /mnt/ramdisk/setup\n");
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash image");
}

TEST_F(SetupTreeTest, UnusableCryptoConfigurationHeadsTheFirstReport) {
  if (!TOOLS_READ_CRYPTO_CONFIG) GTEST_SKIP() << "a static build reads no OpenSSL configuration";
  // An engines section that is not there: both 1.1.1 and 3.x fail that module's set-up.
  box.plain("bad.cnf", "openssl_conf = main\n[main]\nengines = missing_section\n");
  // Fifteen bytes cannot be whole 16-byte blocks, which gives the "wrong final block length"
  // report looked for below.
  box.plain("setup/damaged", "fifteen bytes!!");
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  // The path as the tool sees it inside the sandbox, where files laid with plain() appear under
  // /mnt/ramdisk.
  box.env["OPENSSL_CONF"] = "/mnt/ramdisk/bad.cnf";
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  std::string::size_type report = r.err.find("wrong final block length");
  ASSERT_NE(report, std::string::npos) << r.err;
  // Only the text before the first decryption report is searched, so the configuration error must
  // come ahead of it.
  EXPECT_NE(r.err.substr(0, report).find("module initialization error"), std::string::npos)
      << r.err;
  // The configuration error is reported but does not keep the flash image from being decrypted.
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash image");
}

}  // namespace
}  // namespace fwdecrypt::e2e
