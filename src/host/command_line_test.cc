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
    {.name = "pack",
     .operands = 2,
     .operand_names = "IN OUT",
     .takes = "IN and OUT",
     .about = "packs\n",
     .status = "pack's statuses\n"},
    {.name = "look",
     .operands = 1,
     .operand_names = "DIR",
     .takes = "one DIR",
     .about = "looks\n",
     .status = "look's statuses\n",
     .one_short = "look needs DIR"},
    {.name = "show",
     .operands = 1,
     .operand_names = "[DIR]",
     .takes = "at most one DIR",
     .about = "shows\n",
     .status = "show's statuses\n",
     .last_optional = true,
     .dash_operand = true},
};
constexpr tool_rules TOOL = {.program = "tool",
                             .about = "about the tool\n",
                             .options_help = "--store PATH  options\n",
                             .tool_options_help = "--version\n",
                             .status = "statuses\n",
                             .empty_operand = "empty operand",
                             .commands = COMMANDS,
                             .options = OPTIONS};
constexpr tool_rules NO_OPTIONS = {.program = "tool",
                                   .about = "about\n",
                                   .options_help = "",
                                   .tool_options_help = "",
                                   .status = "statuses\n",
                                   .empty_operand = "empty operand",
                                   .commands = COMMANDS,
                                   .options = {}};

constexpr char TOOL_USAGE[] =
    "usage: tool pack --store PATH [--flag] IN OUT\n"
    "       tool look --store PATH [--flag] [--deep] DIR\n"
    "       tool show --store PATH [--flag] [DIR]\n"
    "       tool COMMAND --help\n"
    "       tool --help | --version\n";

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
  EXPECT_EQ(asked.out, "usage: tool look DIR\n\nlooks\n\nlook's statuses\n");
}

// --help (or -h) and --version are answered on standard output, from the tool's pieces: the
// tool's usage, what it does, every option, its statuses; a command's usage, what it does, the
// commands' options, its statuses.
TEST(CommandLineTest, AnswersHelpAndVersion) {
  const std::string TOOL_HELP =
      std::string(TOOL_USAGE) +
      "\nabout the tool\n\n--store PATH  options\n--version\n\nstatuses\n";
  struct {
    const tool_rules* tool;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {&TOOL, {"--help"}, TOOL_HELP},
      {&TOOL, {"-h"}, TOOL_HELP},
      {&TOOL, {"--version"}, version_text("tool") + "\n"},
      {&TOOL,
       {"pack", "--help"},
       "usage: tool pack --store PATH [--flag] IN OUT\n\npacks\n\n--store PATH  options\n\n"
       "pack's statuses\n"},
      {&TOOL,
       {"pack", "-h"},
       "usage: tool pack --store PATH [--flag] IN OUT\n\npacks\n\n--store PATH  options\n\n"
       "pack's statuses\n"},
      {&TOOL,
       {"look", "--flag", "--help", "--bogus"},
       "usage: tool look --store PATH [--flag] [--deep] DIR\n\nlooks\n\n--store PATH  options\n\n"
       "look's statuses\n"},
      {&NO_OPTIONS,
       {"pack", "a", "b", "c", "--help"},
       "usage: tool pack IN OUT\n\npacks\n\npack's statuses\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    reading r = read(*c.tool, c.args);
    EXPECT_EQ(r.status, COMMAND_LINE_OK);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The usage lines come from the rules alone: each command's options in the options' order,
// a required one bare, the others in brackets; the names padded where options follow them, so
// that the options line up; a remark set apart at the end of the longest line, by three
// spaces at least.
TEST(CommandLineTest, UsageLinesAreMadeOfTheRules) {
  constexpr option_rule options[] = {{"--store", "PATH", true}, {"--flag", "", false, "fetch"}};
  constexpr command_rule commands[] = {
      {.name = "go",
       .operands = 1,
       .operand_names = "X",
       .takes = "one X",
       .about = "",
       .status = "",
       .remark = "goes"},
      {.name = "fetch",
       .operands = 1,
       .operand_names = "[Y]",
       .takes = "at most one Y",
       .about = "",
       .status = "",
       .last_optional = true},
  };
  tool_rules tool = {.program = "tool",
                     .about = "",
                     .options_help = "",
                     .tool_options_help = "",
                     .status = "",
                     .empty_operand = "",
                     .commands = commands,
                     .options = options};
  EXPECT_EQ(tool_usage(tool),
            "usage: tool go    --store PATH X           goes\n"
            "       tool fetch --store PATH [--flag] [Y]\n"
            "       tool COMMAND --help\n"
            "       tool --help | --version\n");
  EXPECT_EQ(command_usage(tool, commands[0]), "usage: tool go --store PATH X\n");
  tool.options = {};
  EXPECT_EQ(tool_usage(tool),
            "usage: tool go X     goes\n"
            "       tool fetch [Y]\n"
            "       tool COMMAND --help\n"
            "       tool --help | --version\n");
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
      {{"look", "--store=k"}, "look needs DIR: tool look --store PATH [--flag] [--deep] DIR"},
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
