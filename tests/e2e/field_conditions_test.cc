// SPDX-License-Identifier: Apache-2.0
// The tool started the way a device's daemons start it: closed or readerless standard
// streams, links where directories were expected, special files, a ramdisk that is full.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "e2e/sandbox.h"

namespace fwdecrypt::e2e {
namespace {

// Made on first use: every test of the program starts a process of its own, most without it.
const std::string& damaged() {
  static const std::string ciphertext =
      test::openssl_encrypt("damaged payload", test::OTHER_KEY_HEX);
  return ciphertext;
}
const std::string FLASH_GARBAGE = "not ciphertext at all, 31 bytes";

class FieldConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
};

// A package whose every failure prints something: empty files (the mapping fails), a file
// under another key (a crypto report) and a flash image that is no ciphertext.
void failing_package(sandbox& box) {
  box.package_scripts();
  box.plain("setup/a-empty", "");
  box.plain("setup/app/damaged", damaged());
  box.encrypted("setup/app/good", "good payload");
  box.plain("setup/z-empty", "");
  box.plain("flash.bin", FLASH_GARBAGE + "TRAILER!");
}

void expect_failing_package_outcome(const run_result& r) {
  EXPECT_EQ(r.ramdisk_file("setup/a-empty"), "");
  EXPECT_EQ(r.ramdisk_file("setup/z-empty"), "");
  EXPECT_EQ(r.ramdisk_file("setup/app/damaged"), damaged());
  EXPECT_EQ(r.ramdisk_file("setup/app/good"), "good payload");
  EXPECT_EQ(r.ramdisk_file("flash.bin"), FLASH_GARBAGE + "TRAILER!");
  EXPECT_EQ(r.ramdisk_file("setup/check").rfind("#!/bin/sh\n", 0), 0u);
}

TEST_F(FieldConditionsTest, ClosedStandardDescriptorsNeverCarryMessagesIntoFiles) {
  const std::vector<int> closed_sets[] = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}};
  for (bool onvif : {false, true}) {
    for (const std::vector<int>& closed : closed_sets) {
      SCOPED_TRACE(testing::PrintToString(closed) + (onvif ? " ONVIF" : ""));
      sandbox box;
      failing_package(box);
      box.args = {"-d"};
      box.closed_fds = closed;
      if (onvif) box.env["IS_ONVIF"] = "1";
      run_result r = box.run();
      EXPECT_EQ(r.status, 0) << r.err;
      expect_failing_package_outcome(r);
    }
  }
}

TEST_F(FieldConditionsTest, AReaderThatWentAwayStopsNeitherTheRunNorTheHandoff) {
  const std::vector<int> readerless_sets[] = {{1}, {2}, {1, 2}};
  for (bool decrypt_only : {false, true}) {
    for (const std::vector<int>& readerless : readerless_sets) {
      SCOPED_TRACE(testing::PrintToString(readerless) + (decrypt_only ? " -d" : ""));
      sandbox box;
      failing_package(box);
      box.package_scripts(0, 3);  // check prints before it records that it ran
      box.readerless = readerless;
      if (decrypt_only) box.args = {"-d"};
      run_result r = box.run();
      EXPECT_EQ(r.status, decrypt_only ? 0 : 3);
      EXPECT_EQ(r.record("order"), decrypt_only ? "" : "check\npatch\n");
      expect_failing_package_outcome(r);
    }
  }
}

TEST_F(FieldConditionsTest, ALinkedSetupRootIsNotFollowedOutOfThePackage) {
  // 32 bytes whose last block carries valid padding under the device's key: following the
  // link would cut it to its "plaintext".
  std::string victim = test::openssl_encrypt("a file of the device's own");
  ASSERT_EQ(victim.size(), 32u);
  sandbox box;
  box.etc_file("victim/settings", victim);
  box.inside = "ln -s /etc/victim /mnt/ramdisk/setup";
  box.after = "cat /etc/victim/settings";
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Can't open /mnt/ramdisk/setup\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.after, victim);
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash image");
}

TEST_F(FieldConditionsTest, SpecialFilesAreNamedAndLeftAsTheyAre) {
  sandbox box;
  box.encrypted("setup/payload", "payload");
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  std::filesystem::create_directories(box.package_path("setup"));
  std::string socket_path = box.package_path("setup/socket");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  box.inside = "mknod /mnt/ramdisk/setup/device c 1 3 && mkfifo /mnt/ramdisk/setup/fifo";
  box.after = "cd /mnt/ramdisk/setup && stat -c '%n %F %t:%T %s' device fifo socket";
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  for (const char* name : {"device", "fifo", "socket"}) {
    EXPECT_NE(r.out.find(std::string("Skip special file /mnt/ramdisk/setup/") + name + "\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(r.out.find("Decrypt fail"), std::string::npos) << r.out;
  EXPECT_EQ(r.after,
            "device character special file 1:3 0\n"
            "fifo fifo 0:0 0\n"
            "socket socket 0:0 0\n");
  EXPECT_EQ(r.ramdisk_file("setup/payload"), "payload");
}

TEST_F(FieldConditionsTest, TheSetupTreeComesBeforeTheFlashImage) {
  sandbox box;
  box.encrypted("setup/payload", "payload");
  box.inside = "ln -s payload /mnt/ramdisk/setup/link";
  box.args = {"-d"};
  run_result r = box.run();
  EXPECT_EQ(r.out,
            "Skip symbolic link /mnt/ramdisk/setup/link\n"
            "Open file fail /mnt/ramdisk/flash.bin (2:No such file or directory)\n"
            "Decrypt fail /mnt/ramdisk/flash.bin\n");
}

// A stretch of a sparse file: hole bytes of nothing, then data.
struct stretch {
  off_t hole;
  std::string data;
};

// Writes the stretches without allocating their holes; returns the file's contents.
std::string sparse_file(const std::string& path, const std::vector<stretch>& stretches) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string contents;
  for (const stretch& s : stretches) {
    out.seekp(s.hole, std::ios::cur);
    out << s.data;
    contents += std::string(static_cast<std::size_t>(s.hole), '\0') + s.data;
  }
  return contents;
}

TEST_F(FieldConditionsTest, FilesWithHolesOnAFullRamdiskAreLeftAsTheyAreAndTheRunGoesOn) {
  // The ramdisk cannot be remounted larger here: it is a plain directory on a 4 MiB /mnt.
  // Any bytes are ciphertext to CBC; only the last two blocks must carry valid padding.
  const off_t MiB = 1 << 20;
  const std::string data = test::pseudo_random_bytes(64 << 10, 3);
  const std::string tail = test::openssl_encrypt(test::pseudo_random_bytes(5000, 9));
  const struct {
    const char* name;
    std::vector<stretch> stretches;
  } files[] = {
      {"hole-first", {{8 * MiB, tail}}},
      {"hole-in-the-middle", {{0, data}, {8 * MiB, tail}}},
      {"two-holes", {{0, data}, {4 * MiB, data}, {4 * MiB, tail}}},
  };
  sandbox box;
  box.ramdisk_fixed = true;
  box.ramdisk_size = "4m";
  box.package_scripts();
  std::map<std::string, std::string> contents;
  for (const auto& f : files) {
    contents[f.name] = sparse_file(box.package_path("setup/app/") + f.name, f.stretches);
  }
  box.encrypted("setup/app/zz-after", "after the sparse files");
  box.plain("flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  run_result r = box.run();
  EXPECT_EQ(r.status, 0);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string path = std::string("/mnt/ramdisk/setup/app/") + f.name;
    EXPECT_NE(r.out.find("Allocate file fail " + path + " (28:No space left on device)\n" +
                         "Decrypt fail " + path + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.ramdisk_file(std::string("setup/app/") + f.name) == contents[f.name]);
  }
  EXPECT_EQ(r.record("order"), "check\npatch\n");
  EXPECT_EQ(r.ramdisk_file("setup/app/zz-after"), "after the sparse files");
  EXPECT_EQ(r.ramdisk_file("flash.bin"), "flash image");
}

}  // namespace
}  // namespace fwdecrypt::e2e
