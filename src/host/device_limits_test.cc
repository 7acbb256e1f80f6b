// SPDX-License-Identifier: Apache-2.0
#include "host/device_limits.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/source_check.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

namespace fs = std::filesystem;

constexpr off_t GIB = off_t{1} << 30;

// The device maps no file of 2 GiB or more, and its ramdisk holds no package of more than
// 2 GiB: encrypt judges each file by the size it will have, padding and trailer included.
// Sparse files cost nothing, as long as nothing is encrypted.
TEST(DeviceLimitsTest, SizesAreJudgedAsTheyWillBeOnceEncrypted) {
  struct {
    const char* name;
    std::vector<std::pair<const char*, off_t>> files;  // below the package; hard links as 0
    flash_trailer trailer;
    std::vector<std::string> problems;  // each after the package's path
  } cases[] = {
      {"largest file", {{"setup/big", 2 * GIB - 17}}, flash_trailer::absent, {}},
      {"one block more",
       {{"setup/big", 2 * GIB - 16}},
       flash_trailer::absent,
       {"/setup/big would have 2147483648 bytes encrypted, 2 GiB or more, too large to map on a "
        "32-bit device"}},
      {"largest flash image", {{"flash.bin", 2 * GIB - 17 + 8}}, flash_trailer::present, {}},
      {"flash image one block more",
       {{"flash.bin", 2 * GIB - 16 + 8}},
       flash_trailer::present,
       {"/flash.bin would have 2147483656 bytes encrypted, 2 GiB or more, too large to map on a "
        "32-bit device",
        " would need 2147487744 bytes of the ramdisk (each file in whole 4096-byte pages), "
        "more than its 2 GiB"}},
      {"a full ramdisk", {{"setup/a", GIB - 16}, {"setup/b", GIB - 16}}, flash_trailer::absent, {}},
      {"one byte more than the ramdisk",
       {{"setup/a", GIB - 16}, {"setup/b", GIB - 16}, {"setup/release-list", 1}},
       flash_trailer::absent,
       {" would need 2147487744 bytes of the ramdisk (each file in whole 4096-byte pages), "
        "more than its 2 GiB"}},
      // The ramdisk gives each file whole pages: 2 GiB - 16 bytes, and 16, take a page more.
      {"a ramdisk counted in pages",
       {{"flash.bin", 2 * GIB - 17}, {"setup/empty", 1}},
       flash_trailer::absent,
       {" would need 2147487744 bytes of the ramdisk (each file in whole 4096-byte pages), "
        "more than its 2 GiB"}},
      {"a plaintext file is not padded",
       {{"setup/install/big", 2 * GIB - 1}},
       flash_trailer::absent,
       {}},
      {"a second path is a hard link",
       {{"setup/a", 3 * GIB / 2}, {"setup/a-again", 0}},
       flash_trailer::absent,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    std::string previous;
    for (const auto& [relative, size] : c.files) {
      std::string path = dir / relative;
      fs::create_directories(fs::path(path).parent_path());
      if (size == 0) {
        fs::create_hard_link(previous, path);
        continue;
      }
      test::write_file(path, "");
      ASSERT_EQ(::truncate(path.c_str(), size), 0);
      previous = path;
    }
    package_directory package;
    ASSERT_EQ(test::failure_texts(examine_package(dir.path().string(), c.trailer, package)),
              std::vector<std::string>{});
    std::vector<std::string> expected;
    for (const std::string& problem : c.problems) expected.push_back(dir.path().string() + problem);
    EXPECT_EQ(test::failure_texts(source_problems(package)), expected);
  }
}

}  // namespace
}  // namespace fwdecrypt
