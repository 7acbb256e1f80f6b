// SPDX-License-Identifier: Apache-2.0
// What decrypt says of the paths inside the plaintext entries, which the device's walk never
// enters, and links whose targets are longer than their size says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// A package with a flash image of the trailer's kind, with setup/check and setup/patch.
std::string make_trailer_package(const std::string& pkg) {
  fs::create_directories(pkg + "/setup/install");
  test::write_file(pkg + "/setup/check", test::openssl_encrypt("#!/bin/sh\n"));
  test::write_file(pkg + "/setup/patch", test::openssl_encrypt("#!/bin/sh\n"));
  fs::permissions(pkg + "/setup/check", fs::perms(0755));
  fs::permissions(pkg + "/setup/patch", fs::perms(0755));
  std::string flash = test::openssl_encrypt("flash image") + "TRAILER!";
  test::write_file(pkg + "/flash.bin", flash);
  return flash;
}

// Judged without --trailer, the flash image fails. Met first by a further path inside a
// plaintext entry, it is judged there in silence: the device first meets it as the flash
// image, and says there, and only there, what it says of it. Nothing of the silent judgement
// may reach the lines of a later file.
TEST_F(PackageToolTest, AFailingFileMetFirstInAPlaintextEntryIsToldOnlyWhereTheDeviceMeetsIt) {
  std::string alone = dir_ / "alone";
  std::string linked = dir_ / "linked";
  std::string flash = make_trailer_package(alone);
  make_trailer_package(linked);
  fs::create_hard_link(linked + "/flash.bin", linked + "/setup/install/flash-copy");
  tool_result expected = with_key("decrypt", sh_word(alone) + " " + sh_word(dir_ / "out-alone"));
  ASSERT_EQ(expected.status, 1) << expected.out << expected.err;
  ASSERT_NE(expected.out.find("Decrypt fail " + alone + "/flash.bin\n"), std::string::npos)
      << expected.out;
  std::string out = dir_ / "out-linked";
  tool_result r = with_key("decrypt", sh_word(linked) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  auto lines_of = [](const tool_result& run, const std::string& pkg) {
    std::string lines = run.out.substr(0, run.out.rfind("decrypted "));
    for (std::string::size_type at; (at = lines.find(pkg)) != std::string::npos;) {
      lines.replace(at, pkg.size(), "PKG");
    }
    return lines;
  };
  EXPECT_EQ(lines_of(r, linked), lines_of(expected, alone));
  // Each library report begins with the number of the thread that made it.
  auto reports_of = [](std::string err) {
    for (std::string::size_type at = 0; at < err.size(); at = err.find('\n', at) + 1) {
      err.erase(at, err.find(':', at) - at);
    }
    return err;
  };
  EXPECT_EQ(reports_of(r.err), reports_of(expected.err));
  EXPECT_TRUE(test::read_file(out + "/flash.bin") == flash);
  EXPECT_TRUE(fs::equivalent(out + "/flash.bin", out + "/setup/install/flash-copy"));
}

// The device never lists a plaintext entry: a link inside one is copied without a word.
TEST_F(PackageToolTest, ALinkInsideAPlaintextEntryIsCopiedWithoutAWord) {
  std::string pkg = dir_ / "pkg";
  make_trailer_package(pkg);
  fs::create_directories(pkg + "/setup/install/deeper");
  fs::create_symlink("../check", pkg + "/setup/install/to-check");
  fs::create_symlink("../../patch", pkg + "/setup/install/deeper/to-patch");
  fs::create_symlink("check", pkg + "/setup/told");
  std::string out = dir_ / "out";
  tool_result r = with_key("decrypt", "--trailer " + sh_word(pkg) + " " + sh_word(out));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.rfind("decrypted ")),
            "Skip symbolic link " + pkg + "/setup/told\n");
  EXPECT_EQ(fs::read_symlink(out + "/setup/install/to-check"), "../check");
  EXPECT_EQ(fs::read_symlink(out + "/setup/install/deeper/to-patch"), "../../patch");
  EXPECT_EQ(fs::read_symlink(out + "/setup/told"), "check");
}

// A link's size is its target's length on most file systems, but not under /proc, where it
// is 0: such a link is still copied whole. Here a directory of such links is bound into the
// source.
TEST_F(PackageToolTest, ALinkLongerThanItsSizeIsCopiedWhole) {
  REQUIRE_SANDBOX();
  std::string src = make_source("src");
  fs::create_directory(src + "/setup/ns");
  std::string out = dir_ / "out";
  std::string links_dir = "/proc/" + std::to_string(::getpid()) + "/ns";
  std::string output =
      encrypt_after_mount("mount --bind " + links_dir + " " + sh_word(src + "/setup/ns"), src, out);
  ASSERT_EQ(output.substr(output.rfind("status ")), "status 0\n") << output;
  int links = 0;
  for (const auto& entry : fs::directory_iterator(links_dir)) {
    std::string name = entry.path().filename();
    SCOPED_TRACE(name);
    std::string target = fs::read_symlink(entry.path());
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    ASSERT_LT(static_cast<std::size_t>(st.st_size), target.size());  // what the test is about
    EXPECT_EQ(fs::read_symlink(out + "/setup/ns/" + name), target);
    ++links;
  }
  EXPECT_GT(links, 0);
}

}  // namespace
}  // namespace fwdecrypt::e2e
