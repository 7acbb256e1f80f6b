// SPDX-License-Identifier: Apache-2.0
// fwdecrypt-package verify as firmware engineers run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(PackageToolTest, VerifyNamesEveryFileThatWouldFailAndWritesNothing) {
  std::string good_flash = test::openssl_encrypt(test::pseudo_random_bytes(5000, 3));
  std::string damaged = test::openssl_encrypt(test::pseudo_random_bytes(5000, 4));
  damaged[damaged.size() - 20] ^= 0x40;  // the padding, through the block before the last
  struct {
    const char* name;
    std::string relative;
    std::string contents;
    const char* options;
    const char* reason;
  } cases[] = {
      {"truncated", "setup/app/truncated",
       test::openssl_encrypt(std::string(40, 't')).substr(0, 40), "--trailer",
       "wrong final block length"},
      {"left in plaintext", "setup/app/plain", "this file was never encrypted!!!", "--trailer",
       "bad decrypt"},
      {"damaged last block", "setup/app/damaged", damaged, "--trailer", "bad decrypt"},
      {"empty", "setup/app/empty", "", "--trailer", "empty"},
      {"flash for a device with the verifier", "flash.bin", good_flash, "--trailer",
       "made for a device with the verifier"},
      {"flash for a device without it", "flash.bin", good_flash + "TRAILER!", "",
       "made for a device without the verifier"},
      {"flash shorter than its trailer", "flash.bin", "short", "--trailer",
       "has 5 bytes, fewer than its 8-byte trailer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = dir_ / "package";
    fs::remove_all(dir);
    fs::create_directories(dir + "/setup/app");
    put_handoff_scripts(dir, scripts_as::ciphertext);
    if (c.relative != "flash.bin") {
      test::write_file(dir + "/flash.bin", good_flash + (*c.options ? "TRAILER!" : ""));
    }
    test::write_file(dir + "/" + c.relative, c.contents);
    std::string before = snapshot(dir);
    tool_result r = with_key("verify", std::string(c.options) + " " + sh_word(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Would fail " + dir + "/" + c.relative + ": "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(snapshot(dir), before);
  }
}

// A file cut while verify reads it: verify says so in its own words, and the device's
// "Read file fail" line, which belongs to a run that decrypts, is not printed beside it.
TEST_F(PackageToolTest, VerifySaysInItsOwnWordsWhyAFileCouldNotBeRead) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string dir = dir_ / "package";
  put_handoff_scripts(dir, scripts_as::ciphertext);
  test::write_file(dir + "/setup/cut", test::openssl_encrypt(std::string(40, 'c')));
  test::write_file(dir + "/flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  background_result r =
      with_key_meanwhile("verify", "--trailer " + sh_word(dir), {dir + "/setup/cut"},
                         [&](pid_t) { fs::resize_file(dir + "/setup/cut", 0); });
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.wait_status;
  EXPECT_NE(
      r.out.find("Would fail " + dir + "/setup/cut: could not be read (shorter than its size)\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Read file fail"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(PackageToolTest, VerifyFailsAFileOfExactly2GiB) {
  // Sparse, ending in two blocks of ciphertext with valid padding: only the size can fail.
  const std::string last_blocks = test::openssl_encrypt(std::string(20, 'x'));
  const off_t limit = off_t{1} << 31;
  for (off_t size : {limit - 16, limit}) {
    SCOPED_TRACE(size);
    std::string dir = dir_ / "package";
    std::string path = dir + "/setup/large";
    fs::remove_all(dir);
    put_handoff_scripts(dir, scripts_as::ciphertext);
    std::ofstream(path, std::ios::binary).seekp(size - 32) << last_blocks;
    ASSERT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(size));
    tool_result r = with_key("verify", sh_word(dir));
    if (size < limit) {
      // The scripts beside it take the ramdisk past its size: only the file's own verdict.
      EXPECT_EQ(r.out.find("Would fail " + path), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("Would fail " + path + ": 2 GiB or more"), std::string::npos) << r.out;
    }
  }
}

// The ramdisk gives each file whole pages: a package whose bytes come to 2 GiB (the scripts,
// an empty file and the flash image) needs more.
TEST_F(PackageToolTest, VerifyCountsTheRamdiskInWholePages) {
  const std::string last_blocks = test::openssl_encrypt(std::string(20, 'x'));
  std::string dir = dir_ / "package";
  put_handoff_scripts(dir, scripts_as::ciphertext);
  test::write_file(dir + "/setup/empty", test::openssl_encrypt(""));
  std::ofstream(dir + "/flash.bin", std::ios::binary).seekp((off_t{1} << 31) - 80 - 32)
      << last_blocks;
  tool_result r = with_key("verify", sh_word(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Would fail " + dir +
                       ": it would need 2147495936 bytes of the ramdisk (each file in whole "
                       "4096-byte pages), more than its 2 GiB\n"),
            std::string::npos)
      << r.out;
}

// A file with several paths takes its pages once, inside a plaintext entry too, where the
// device reads nothing: two paths to 1100 MiB fit the ramdisk, two such files do not.
TEST_F(PackageToolTest, VerifyCountsAFileWithSeveralPathsOnce) {
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup/install");
  put_handoff_scripts(dir, scripts_as::ciphertext);
  test::write_file(dir + "/setup/install/image", "");
  fs::resize_file(dir + "/setup/install/image", off_t{1100} << 20);
  fs::create_hard_link(dir + "/setup/install/image", dir + "/setup/install/image-again");
  tool_result linked = with_key("verify", sh_word(dir));
  EXPECT_EQ(linked.status, 0) << linked.out;
  fs::remove(dir + "/setup/install/image-again");
  test::write_file(dir + "/setup/install/copy", "");
  fs::resize_file(dir + "/setup/install/copy", off_t{1100} << 20);
  tool_result copied = with_key("verify", sh_word(dir));
  EXPECT_EQ(copied.status, 1);
  EXPECT_NE(copied.out.find("Would fail " + dir + ": it would need "), std::string::npos)
      << copied.out;
}

TEST_F(PackageToolTest, VerifyRefusesASetupThatIsNotADirectory) {
  // The flash image alone would pass: only the refusal can make the status.
  std::string dir = dir_ / "package";
  fs::create_directories(dir);
  test::write_file(dir + "/setup", test::openssl_encrypt("a file, not the setup tree"));
  test::write_file(dir + "/flash.bin", test::openssl_encrypt("flash image"));
  tool_result r = with_key("verify", sh_word(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir + "/setup is not a directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(PackageToolTest, VerifyFailsEveryFileUnderAnotherKey) {
  std::string dir = dir_ / "package";
  put_handoff_scripts(dir, scripts_as::ciphertext);
  for (int i = 0; i < 6; ++i) {
    test::write_file(dir + "/setup/file" + std::to_string(i),
                     test::openssl_encrypt(test::pseudo_random_bytes(100, i), test::OTHER_KEY_HEX));
  }
  tool_result r = with_key("verify", sh_word(dir));
  EXPECT_EQ(r.status, 1);
  // A wrong key passes the padding check of about one file in 256.
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
  EXPECT_NE(r.out.find("bad decrypt"), std::string::npos) << r.out;
}

// Reading every byte takes long on a large package too: at a terminal it has a progress line
// of its own, cleared before the last line. The source's flash image is first read then, and
// that read is held for 1.2 s.
TEST_F(PackageToolTest, VerifyShowsItsProgressWhileItReadsEveryByte) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = make_flash_only_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  background_result r = with_key_meanwhile(
      "verify --against " + sh_word(src), sh_word(pkg), {src + "/flash.bin"},
      [](pid_t) { ::usleep(1200 * 1000); }, READS_OF_FILES, streams::terminal);
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 0) << r.out;
  EXPECT_NE(r.out.find("\r\033[Kverify (every byte): files "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" MiB\r\r\033[Kverify: all 3 files "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace fwdecrypt::e2e
