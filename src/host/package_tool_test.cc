// SPDX-License-Identifier: Apache-2.0
#include "host/package_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/key_store_writer.h"
#include "support/allocation_failure.h"
#include "support/captured_run.h"
#include "support/key_tables.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using run_result = test::captured_run<int>;

run_result package_tool(std::vector<std::string> args) {
  test::argument_vector argv("fwdecrypt-package", std::move(args));
  return test::run_captured([&] { return run_package_tool(argv.argc(), argv.argv()); });
}

// "COMMAND --help" prints that command's usage wherever it stands among the options, and does
// nothing else: the key store and the directories named beside it are not looked at.
TEST(PackageToolUsageTest, EachCommandPrintsItsOwnUsage) {
  struct {
    const char* command;
    const char* usage;
  } commands[] = {
      {"encrypt",
       "usage: fwdecrypt-package encrypt --key-store PATH [--trailer] [--no-patch] "
       "[--manifest FILE] [--json] SRC OUT\n"},
      {"verify",
       "usage: fwdecrypt-package verify --key-store PATH [--trailer] [--no-patch] "
       "[--manifest FILE] [--against SRC] [--json] DIR\n"},
      {"decrypt",
       "usage: fwdecrypt-package decrypt --key-store PATH [--trailer] [--json] DIR OUT\n"},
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
  // "extra" makes the refusal prove the point: "--help" and "extra" are two operands where verify
  // takes one. Were --help still an option, the status would be PACKAGE_OK.
  run_result operand = package_tool({"verify", "--key-store", "k", "--", "--help", "extra"});
  EXPECT_EQ(operand.status, PACKAGE_USAGE);
  EXPECT_NE(operand.err.find("verify takes one DIR"), std::string::npos) << operand.err;
  // The command is checked before its options, so --help does not rescue an unknown one.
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
       "fwdecrypt-package decrypt --key-store PATH [--trailer] [--json] DIR OUT"},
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

// Each allocation of a run fails in turn, until a run has none failing. Memory running out
// ends the run as main() ends it, and leaves nothing: no OUT, no temporary beside it; a run
// it spared ends as a clean one does.
TEST(PackageToolAllocationTest, FailedAllocationLeavesNothing) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  position_tables tables = test::tables_for(test::KEY_HEX, test::IV_HEX);
  ASSERT_TRUE(write_key_store(store.c_str(), tables).empty());
  std::filesystem::create_directories(dir / "src/setup/sub");
  for (const char* script : {"src/setup/check", "src/setup/patch"}) {
    test::write_file(dir / script, "#!/bin/sh\n");
    ::chmod((dir / script).c_str(), 0755);
  }
  test::write_file(dir / "src/setup/sub/payload", test::pseudo_random_bytes(70000, 3));
  test::write_file(dir / "src/flash.bin", test::pseudo_random_bytes(5000, 4));
  ASSERT_EQ(package_tool({"encrypt", "--key-store", store, dir / "src", dir / "enc"}).status,
            PACKAGE_OK);
  struct {
    const char* command;
    const char* from;
  } runs[] = {{"encrypt", "src"}, {"decrypt", "enc"}};
  for (const auto& run : runs) {
    std::string out = dir / "out";
    std::size_t count = 1;
    for (bool failed = true; failed; ++count) {
      SCOPED_TRACE(std::string(run.command) + " " + std::to_string(count));
      test::argument_vector argv("fwdecrypt-package",
                                 {run.command, "--key-store", store, dir / run.from, out});
      bool thrown = false;
      int status = -1;
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      {
        test::failing_allocation failing(count);
        try {
          status = run_package_tool(argv.argc(), argv.argv());
        } catch (const std::bad_alloc&) {
          thrown = true;
        }
        failed = failing.failed();
      }
      std::string err = ::testing::internal::GetCapturedStderr();
      static_cast<void>(::testing::internal::GetCapturedStdout());
      std::set<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.insert(entry.path().filename());
      }
      if (!thrown && status == PACKAGE_OK) {
        EXPECT_EQ(left, (std::set<std::string>{"keystore", "src", "enc", "out"}));
        std::filesystem::remove_all(out);
      } else {
        EXPECT_EQ(left, (std::set<std::string>{"keystore", "src", "enc"})) << err;
        EXPECT_TRUE(thrown || !err.empty());
      }
    }
    EXPECT_GT(count, 10u);
  }
}

}  // namespace
}  // namespace fwdecrypt
