// SPDX-License-Identifier: Apache-2.0
// Failures of the engineer's own machine, which are never the device's verdict on a package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// A library configured with its base provider alone has no cipher and no digest: decrypt and
// verify cannot judge a file, which says nothing of what the device would do with it. Both
// fail as this machine's failure: a reason on standard error, no verdict, nothing made, and
// no fingerprint, empty or not.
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
    int status = test::run_shell("OPENSSL_CONF=" + sh_word(conf) + " " + TOOL_RUNNER + " " +
                                 PACKAGE_BINARY + " " + run.command + " --trailer --key-store " +
                                 sh_word(key_store_) + " " + run.operands + " >" +
                                 sh_word(stdout_file) + " 2>" + sh_word(stderr_file));
    std::string printed = test::read_file(stdout_file);
    std::string err = test::read_file(stderr_file);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("Set up cipher fail " + pkg + "/"), std::string::npos) << err;
    EXPECT_EQ(printed.find("Decrypt fail"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Would fail"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("fingerprint"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace fwdecrypt::e2e
