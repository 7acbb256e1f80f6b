// SPDX-License-Identifier: Apache-2.0
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/version_text.h"
#include "support/captured_run.h"

namespace fwdecrypt {
namespace {

constexpr option_rule OPTIONS[] = {
    {"--store", "PATH", true}, {"--flag", ""}, {"--deep", "", false, "look seek"}};
constexpr command_rule COMMANDS[] = {
    {"pack", 2, "IN and OUT", "usage: tool pack IN OUT\n", "pack's statuses\n"},
    {"look", 1, "one DIR", "usage: tool look DIR\n", "look's statuses\n", "look needs DIR"},
    {"show", 1, "at most one DIR", "usage: tool show [DIR]\n", "show's statuses\n", "", true, true},
};
constexpr tool_rules TOOL = {"tool",
                             "usage: tool ...\n",
                             "--store PATH  options\n",
                             "--version\n",
                             "statuses\n",
                             "empty operand",
                             COMMANDS,
                             OPTIONS};
constexpr tool_rules NO_OPTIONS = {"tool",       "usage\n",       "",       "",
                                   "statuses\n", "empty operand", COMMANDS, {}};

// What reading answered (a status, or none to go on), what it printed, and the line it read.
struct reading : test::captured_run<std::optional<int>> {
  command_line line;
};

reading read(const tool_rules& tool, std::vector<std::string> args) {
  test::argument_vector argv("tool", std::move(args));
  reading r;
  static_cast<test::captured_run<std::optional<int>>&>(r) =
      test::run_captured([&] { return read_command_line(tool, argv.argc(), argv.argv(), r.line); });
  return r;
}

// Every form an option may take, in any order among the operands, up to "--"; the last of a
// repeated option counts.
TEST(CommandLineTest, SortsOptionsAndOperands) {
  using operands = std::vector<std::string>;
  struct {
    std::vector<std::string> args;
    std::string store;
    bool flag;
    operands expected;
  } cases[] = {
      {{"pack", "--store", "k", "a", "b"}, "k", false, {"a", "b"}},
      {{"pack", "a", "--store=k=2", "--flag", "b"}, "k=2", true, {"a", "b"}},
      {{"pack", "--store", "--flag", "a", "b"}, "--flag", false, {"a", "b"}},
      {{"pack", "--store=x", "--store", "y", "a", "b"}, "y", false, {"a", "b"}},
      {{"pack", "--store=k", "--", "--flag", "--help"}, "k", false, {"--flag", "--help"}},
      {{"look", "--store=k", "--", "-"}, "k", false, {"-"}},
      {{"look", "--deep", "--store=k", "d"}, "k", false, {"d"}},
      {{"show", "--store=k"}, "k", false, {}},
      {{"show", "--store=k", "a"}, "k", false, {"a"}},
      {{"show", "--store=k", "-"}, "k", false, {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    reading r = read(TOOL, c.args);
    EXPECT_EQ(r.status, std::nullopt) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    ASSERT_NE(r.line.command, nullptr);
    EXPECT_EQ(r.line.command->name, c.args[0]);
    EXPECT_EQ(r.line.value("--store"), c.store);
    EXPECT_EQ(r.line.given("--flag"), c.flag);
    EXPECT_EQ(r.line.operands, c.expected);
  }
}

// A tool without options refuses what looks like one, as a tool with options does, so that a
// mistyped option never names a file; after "--" every argument is an operand, --help too.
TEST(CommandLineTest, WithoutOptionsADashedArgumentIsAnOperandOnlyAfterTheEnd) {
  for (const char* dashed : {"-k", "--force", "-"}) {
    SCOPED_TRACE(dashed);
    reading refused = read(NO_OPTIONS, {"look", dashed});
    EXPECT_EQ(refused.status, COMMAND_LINE_USAGE);
    EXPECT_EQ(refused.err,
              std::string("tool: unknown option: ") + dashed + "\nTry 'tool --help'.\n");
    reading r = read(NO_OPTIONS, {"look", "--", dashed});
    EXPECT_EQ(r.status, std::nullopt) << r.err;
    EXPECT_EQ(r.line.operands, std::vector<std::string>{dashed});
  }
  reading help = read(NO_OPTIONS, {"look", "--", "--help"});
  EXPECT_EQ(help.status, std::nullopt) << help.err;
  EXPECT_EQ(help.line.operands, std::vector<std::string>{"--help"});
  reading asked = read(NO_OPTIONS, {"look", "--help", "--"});
  EXPECT_EQ(asked.status, COMMAND_LINE_OK);
  EXPECT_EQ(asked.out, "usage: tool look DIR\n\nlook's statuses\n");
}

// --help and --version are answered on standard output, from the tool's pieces: the tool's
// usage, every option, its statuses; a command's usage, the commands' options, its statuses.
TEST(CommandLineTest, AnswersHelpAndVersion) {
  struct {
    const tool_rules* tool;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {&TOOL, {"--help"}, "usage: tool ...\n\n--store PATH  options\n--version\n\nstatuses\n"},
      {&TOOL, {"--version"}, version_text("tool") + "\n"},
      {&TOOL,
       {"pack", "--help"},
       "usage: tool pack IN OUT\n\n--store PATH  options\n\npack's statuses\n"},
      {&TOOL,
       {"look", "--flag", "--help", "--bogus"},
       "usage: tool look DIR\n\n--store PATH  options\n\nlook's statuses\n"},
      {&NO_OPTIONS,
       {"pack", "a", "b", "c", "--help"},
       "usage: tool pack IN OUT\n\npack's statuses\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    reading r = read(*c.tool, c.args);
    EXPECT_EQ(r.status, COMMAND_LINE_OK);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The problems are told in the order a reader fixes them: the command, each argument, the
// required options, the operands' count, then their content.
TEST(CommandLineTest, TellsTheFirstProblemInOneLine) {
  struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{}, "no command"},
      {{"peek", "--bogus"}, "unknown command: peek"},
      {{"pack", "--bogus", "--help"}, "unknown option: --bogus"},
      {{"look", "--store=k", "-"}, "unknown option: -"},
      {{"pack", "--flag=1", "a", "b"}, "--flag takes no value"},
      {{"pack", "--deep", "a", "b"}, "--deep is not an option of pack"},
      {{"pack", "a", "b", "--store"}, "--store needs a PATH"},
      {{"pack", "a", "b"}, "--store PATH is required"},
      {{"pack", "--store=k", "a"}, "pack takes IN and OUT"},
      {{"look", "--store=k"}, "look needs DIR"},
      {{"look", "--store=k", "a", "b"}, "look takes one DIR"},
      {{"show", "--store=k", "a", "b"}, "show takes at most one DIR"},
      {{"pack", "--store=k", "a", ""}, "empty operand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    reading r = read(TOOL, c.args);
    EXPECT_EQ(r.status, COMMAND_LINE_USAGE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tool: ") + c.problem + "\nTry 'tool --help'.\n");
  }
}

}  // namespace
}  // namespace fwdecrypt
