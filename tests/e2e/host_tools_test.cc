// The engineers' commands as they are run: real binaries, real standard streams.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

std::string keytool_command(const std::string& arguments) {
  return std::string(TOOL_RUNNER) + " " + KEYTOOL_BINARY + " " + arguments;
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

}  // namespace
}  // namespace fwdecrypt
