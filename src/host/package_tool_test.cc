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
      {"encrypt",
       "usage: fwdecrypt-package encrypt --key-store PATH [--trailer] [--manifest FILE] SRC "
       "OUT\n"},
      {"verify",
       "usage: fwdecrypt-package verify --key-store PATH [--trailer] [--manifest FILE] "
       "[--against SRC] DIR\n"},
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
  EXPECT_NE(operand.err.find("verify takes one DIR"), std::string::npos) << operand.err;
  run_result unknown = package_tool({"sign", "--help"});
  EXPECT_EQ(unknown.status, PACKAGE_USAGE);
  EXPECT_NE(unknown.err.find("unknown command: sign"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.out, "");
}

// A usage error names its problem in one line on standard error, then where the usage is;
// nothing is looked at. Arguments are checked in order, then the key store, then the operands.
TEST(PackageToolUsageTest, UsageErrorsNameTheirProblem) {
  struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{}, "no command"},
      {{"sign", "--key-store", "k", "d"}, "unknown command: sign"},
      {{"x\nDecrypt fail forged"}, "unknown command: x\\nDecrypt fail forged"},
      {{"--help", "verify"}, "unknown command: --help"},
      {{"--version", "x"}, "unknown command: --version"},
      {{"verify", "/nonexistent/dir"}, "--key-store PATH is required"},
      {{"verify", "--key-store=", "/nonexistent/dir"}, "--key-store PATH is required"},
      {{"encrypt", "only-one"}, "--key-store PATH is required"},
      {{"verify", "--key-store"}, "--key-store needs a PATH"},
      {{"verify", "--bogus", "--help"}, "unknown option: --bogus"},
      {{"verify", "-k\nDecrypt fail forged"}, "unknown option: -k\\nDecrypt fail forged"},
      {{"verify", "--trailer=yes", "--key-store", "k", "d"}, "--trailer takes no value"},
      {{"verify", "--key-store", "k"}, "verify takes one DIR"},
      {{"verify", "--key-store", "k", "a", "b"}, "verify takes one DIR"},
      {{"encrypt", "--key-store=k", "src"}, "encrypt takes SRC and OUT"},
      {{"encrypt", "--key-store=k", "a", "b", "c"}, "encrypt takes SRC and OUT"},
      {{"decrypt", "--key-store=k"}, "decrypt takes DIR and OUT"},
      {{"decrypt", "--key-store", "k", "--trailer", "dir"},
       "decrypt no longer works in place; DIR is only read and the result goes to OUT: "
       "fwdecrypt-package decrypt --key-store PATH [--trailer] DIR OUT"},
      {{"encrypt", "--key-store", "k", "", "out"}, "an empty operand names no directory"},
      {{"verify", "--key-store", "k", "--", ""}, "an empty operand names no directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = package_tool(c.args);
    EXPECT_EQ(r.status, PACKAGE_USAGE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("fwdecrypt-package: ") + c.problem +
                         "\nTry 'fwdecrypt-package --help'.\n");
  }
}

}  // namespace
}  // namespace fwdecrypt
