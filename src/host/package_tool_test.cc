// SPDX-License-Identifier: Apache-2.0
#include "host/package_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fwdecrypt {
namespace {

struct run_result {
  int status;
  std::string out;
  std::string err;
};

run_result package_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = "fwdecrypt-package";
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = run_package_tool(static_cast<int>(argv.size()), argv.data());
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, out, ::testing::internal::GetCapturedStderr()};
}

// "COMMAND --help" prints that command's usage wherever it stands among the options, and does
// nothing else: the key store and the directories named beside it are not looked at.
TEST(PackageToolUsageTest, EachCommandPrintsItsOwnUsage) {
  struct {
    const char* command;
    const char* usage;
  } commands[] = {
      {"encrypt", "usage: fwdecrypt-package encrypt --key-store PATH [--trailer] SRC OUT\n"},
      {"verify", "usage: fwdecrypt-package verify --key-store PATH [--trailer] DIR\n"},
      {"decrypt", "usage: fwdecrypt-package decrypt --key-store PATH [--trailer] DIR OUT\n"},
  };
  for (const auto& c : commands) {
    for (const std::vector<std::string>& rest : std::vector<std::vector<std::string>>{
             {"--help"},
             {"--key-store", "/nonexistent/keystore", "--help"},
             {"--trailer", "--help", "/nonexistent/dir"},
         }) {
      std::vector<std::string> args = {c.command};
      args.insert(args.end(), rest.begin(), rest.end());
      SCOPED_TRACE(testing::PrintToString(args));
      run_result r = package_tool(args);
      EXPECT_EQ(r.status, PACKAGE_OK);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("--key-store PATH"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("exit status:"), std::string::npos) << r.out;
      for (const auto& other : commands) {
        if (other.command != c.command) {
          EXPECT_EQ(r.out.find(other.usage), std::string::npos);
        }
      }
    }
  }
}

// After "--" a --help is an operand, and an unknown command has no usage of its own.
TEST(PackageToolUsageTest, HelpIsNoOperandAndNoCommand) {
  run_result operand = package_tool({"verify", "--key-store", "k", "--", "--help", "extra"});
  EXPECT_EQ(operand.status, PACKAGE_USAGE);
  EXPECT_NE(operand.err.find("wrong number of operands"), std::string::npos) << operand.err;
  run_result unknown = package_tool({"sign", "--help"});
  EXPECT_EQ(unknown.status, PACKAGE_USAGE);
  EXPECT_NE(unknown.err.find("unknown command: sign"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace fwdecrypt
