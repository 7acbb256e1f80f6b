// SPDX-License-Identifier: Apache-2.0
// A key store that create has made is on the disk, not only in the page cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// After a power loss it is there whole, under its name. The disk is an ext4 image on a loop
// device, whose journal would otherwise commit only after minutes (commit=300): what the
// image holds right after the run is what a power loss would leave. The name reaches the
// disk only with a flush of its directory.
TEST_F(PackageToolTest, AKeyStoreIsOnTheDiskWhenCreateEnds) {
  REQUIRE_LOOP_FILE_SYSTEM("ext4");
  std::string work = dir_ / "disk";
  fs::create_directories(work + "/mnt");
  std::string script = "set -e; cd " + sh_word(work) +
                       "; truncate -s 16M img; mkfs.ext4 -q img; "
                       "mount -o loop,commit=300 img mnt; printf \"%s %s\" " +
                       test::KEY_HEX + " " + test::IV_HEX + " | " + TOOL_RUNNER + " " +
                       KEYTOOL_BINARY +
                       " create mnt/a-key-store-named-for-the-test; "
                       "cp img image; cp mnt/a-key-store-named-for-the-test store; umount mnt";
  ASSERT_EQ(test::run_shell("unshare --mount sh -c " + sh_word(script)), 0);
  std::string image = test::read_file(work + "/image");
  std::string store = test::read_file(work + "/store");
  ASSERT_EQ(store, test::read_file(key_store_));
  EXPECT_NE(image.find(store), std::string::npos) << "the key store's bytes are not on the disk";
  EXPECT_NE(image.find("a-key-store-named-for-the-test"), std::string::npos)
      << "the key store's name is not on the disk";
}

}  // namespace
}  // namespace fwdecrypt::e2e
