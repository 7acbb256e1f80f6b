// SPDX-License-Identifier: Apache-2.0
// The engineers' commands as they are run: real binaries, real standard streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

std::string keytool_command(const std::string& arguments) {
  return std::string(TOOL_RUNNER) + " " + KEYTOOL_BINARY + " " + arguments;
}

// In a chroot without /dev, a closed standard descriptor cannot be given /dev/null: the tools
// fail as for any other failure, saying why where standard error is open. Tried with /dev
// hidden under an empty file system in a mount namespace of its own.
TEST(HostToolsTest, NoNullDeviceForAClosedDescriptorIsToldFailure) {
  if (std::string(TOOL_RUNNER).find_first_not_of(' ') != std::string::npos) {
    GTEST_SKIP() << "the emulator needs /dev itself";
  }
  if (test::run_shell("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace";
  test::temp_dir dir;
  std::string err = dir / "err";
  for (const std::string& tool : {std::string(KEYTOOL_BINARY) + " check /nonexistent",
                                  std::string(PACKAGE_BINARY) + " --help"}) {
    SCOPED_TRACE(tool);
    int status = test::run_shell("unshare -m sh -c 'mount -t tmpfs none /dev && exec " + tool +
                                 " <&- 2>" + err + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::read_file(err), "Open file fail /dev/null (2:No such file or directory)\n");
  }
}

TEST(HostToolsTest, KeytoolOutputThatCannotBeWrittenIsAFailure) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  ASSERT_EQ(test::run_shell(std::string("printf '%s %s' ") + test::KEY_HEX + " " + test::IV_HEX +
                            " | " + keytool_command("create '" + store + "'")),
            0);
  for (std::string arguments : {std::string("--help"), "fingerprint '" + store + "'"}) {
    SCOPED_TRACE(arguments);
    std::string err = dir / "err";
    int status = test::run_shell(keytool_command(arguments) + " >/dev/full 2>'" + err + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::read_file(err), "Write standard output fail (28:No space left on device)\n");
  }
}

// A file-size limit fails the write, rather than ending the run before the temporary (which
// holds key material) is taken away. The message names the key store the user asked for: the
// temporary is gone by the time it is read.
TEST(HostToolsTest, KeytoolCreateUnderAFileSizeLimitLeavesNoTemporary) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  std::string err = dir / "err";
  int status = test::run_shell(std::string("ulimit -f 1 && printf '%s %s' ") + test::KEY_HEX + " " +
                               test::IV_HEX + " | " + keytool_command("create '" + store + "'") +
                               " 2>'" + err + "'");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(test::read_file(err), "Write key store fail " + store + " (27:File too large)\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"err"});
}

// A key store's name is shown with its control characters escaped, so that each line of a
// refusal is one reason. Both commands refuse it on standard error.
TEST(HostToolsTest, KeytoolShowsControlCharactersOfANameEscaped) {
  test::temp_dir dir;
  std::string store = dir / "key\nstore";
  test::write_file(store, std::string(1536, '\0'));
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  std::string quoted = "'" + store + "'";
  std::string out = dir / "out";
  std::string err = dir / "err";
  for (const char* command : {"check ", "fingerprint "}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(
        test::run_shell(keytool_command(command + quoted) + " >'" + out + "' 2>'" + err + "'"), 1);
    EXPECT_EQ(test::read_file(out), "");
    EXPECT_EQ(test::read_file(err), "Key store " + dir / "key\\nstore" +
                                        " has mode 0644; group and others must have none\n");
  }
}

}  // namespace
}  // namespace fwdecrypt
