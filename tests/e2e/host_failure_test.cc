// SPDX-License-Identifier: Apache-2.0
// What is the engineer's machine's failure, and what the device's verdict on a package.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// A read of the package that fails on this machine (the file cut meanwhile) is no verdict
// of the device's: decrypt fails the run with the reason on standard error, no "Decrypt fail",
// and makes nothing.
TEST_F(PackageToolTest, DecryptTakesAFailedReadForItsOwnFailure) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup");
  test::write_file(dir + "/setup/cut", test::openssl_encrypt(std::string(40, 'c')));
  test::write_file(dir + "/flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  std::string out = dir_ / "out";
  background_result r = with_key_meanwhile(
      "decrypt", "--trailer " + sh_word(dir) + " " + sh_word(out), {dir + "/setup/cut"},
      [&](pid_t) { fs::resize_file(dir + "/setup/cut", 0); });
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.wait_status;
  EXPECT_NE(r.err.find("Read file fail " + dir + "/setup/cut (shorter than its size)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Decrypt fail"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

// A file of 2 GiB or more is one a 32-bit device cannot map: decrypt says so as the device
// does and copies it as it is, instead of decrypting it. The copy is cut short by a file-size
// limit, so that no 2 GiB is written: the device's lines come before it.
TEST_F(PackageToolTest, DecryptFailsAFileOf2GiBAsTheDeviceDoes) {
  std::string dir = dir_ / "package";
  std::string path = dir + "/setup/large";
  fs::create_directories(dir + "/setup");
  const off_t limit = off_t{1} << 31;
  std::ofstream(path, std::ios::binary).seekp(limit - 32)
      << test::openssl_encrypt(std::string(20, 'x'));
  ASSERT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(limit));
  std::string out = dir_ / "out";
  std::string stdout_file = dir_ / "run.out";
  int status =
      test::run_shell("ulimit -f 1024; " + std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY +
                      " decrypt --key-store " + sh_word(key_store_) + " " + sh_word(dir) + " " +
                      sh_word(out) + " >" + sh_word(stdout_file) + " 2>/dev/null");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(
      test::read_file(stdout_file)
          .rfind("Mmap file fail " + path + " (too large to map)\nDecrypt fail " + path + "\n", 0),
      0u)
      << test::read_file(stdout_file);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace fwdecrypt::e2e
