// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt under a file-size limit that only the last block of a file crosses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t LIMIT = 1 << 20;

// The cipher's last block is written after every chunk: under a limit of 1 MiB, encrypt's
// padding block of a 1 MiB image, and decrypt's last 15 bytes of a 1 MiB + 15 one, are what
// the limit refuses. The run fails and leaves nothing, as for any other write.
TEST_F(PackageToolTest, AFileSizeLimitCrossedByTheLastBlockFailsTheRun) {
  struct {
    const char* command;
    std::string flash;  // the flash image as the command reads it
  } cases[] = {
      {"encrypt", test::pseudo_random_bytes(LIMIT, 21)},
      {"decrypt", test::openssl_encrypt(test::pseudo_random_bytes(LIMIT + 15, 22))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    bool encrypting = std::string(c.command) == "encrypt";
    std::string dir = dir_ / (std::string("in-") + c.command);
    fs::create_directories(dir + "/setup");
    for (const char* script : {"setup/check", "setup/patch"}) {
      test::write_file(dir + "/" + script, encrypting ? std::string("#!/bin/sh\n")
                                                      : test::openssl_encrypt("#!/bin/sh\n"));
      fs::permissions(dir + "/" + script, fs::perms(0755));
    }
    test::write_file(dir + "/flash.bin", c.flash);
    std::string out = dir_ / (std::string("out-") + c.command);
    // Without the limit the same run makes OUT.
    tool_result r = with_key(c.command, sh_word(dir) + " " + sh_word(out));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fs::remove_all(out);
    std::string err = dir_ / "err";
    int status = test::run_shell("prlimit --fsize=" + std::to_string(LIMIT) + " " + TOOL_RUNNER +
                                 " " + PACKAGE_BINARY + " " + c.command + " --key-store " +
                                 sh_word(key_store_) + " " + sh_word(dir) + " " + sh_word(out) +
                                 " 2>" + sh_word(err) + " >/dev/null </dev/null");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::read_file(err), "Write file fail " + out + "/flash.bin (27:File too large)\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace fwdecrypt::e2e
