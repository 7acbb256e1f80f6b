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

// A library configured with its base provider alone has no cipher and no digest: decrypt and
// verify cannot judge a file, which says nothing of what the device would do with it. Both
// fail as this machine's failure before any file is judged (the fingerprint that every last
// line names comes first): a reason on standard error, no verdict, nothing made, and no
// fingerprint, empty or not.
TEST_F(PackageToolTest, CipherThisMachineCannotSetUpIsNoVerdict) {
  if (!TOOLS_READ_CRYPTO_CONFIG) GTEST_SKIP() << "a static build reads no OpenSSL configuration";
  if (std::string(LINKED_LIBCRYPTO_VERSION).rfind("1.", 0) == 0) {
    GTEST_SKIP() << "libcrypto 1.1 has no providers";
  }
  std::string src = make_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", "--trailer " + sh_word(src) + " " + sh_word(pkg)).status, 0);
  std::string conf = dir_ / "base-only.cnf";
  test::write_file(conf,
                   "openssl_conf = main\n[main]\nproviders = providers\n"
                   "[providers]\nbase = base\n[base]\nactivate = 1\n");
  std::string out = dir_ / "out";
  struct {
    const char* command;
    std::string operands;
  } runs[] = {{"decrypt", sh_word(pkg) + " " + sh_word(out)}, {"verify", sh_word(pkg)}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.command);
    std::string stdout_file = dir_ / "run.out";
    std::string stderr_file = dir_ / "run.err";
    int status =
        test::run_shell("OPENSSL_CONF=" + sh_word(conf) + " " + TOOL_RUNNER + " " + PACKAGE_BINARY +
                        " " + run.command + " --trailer --key-store " + sh_word(key_store_) + " " +
                        run.operands + " >" + sh_word(stdout_file) + " 2>" + sh_word(stderr_file));
    std::string printed = test::read_file(stdout_file);
    std::string err = test::read_file(stderr_file);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("SHA-256 not available"), std::string::npos) << err;
    EXPECT_EQ(printed.find("Decrypt fail"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Would fail"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("fingerprint"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
}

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
