// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwdecrypt {

inline constexpr int COMMAND_LINE_OK = 0;
inline constexpr int COMMAND_LINE_USAGE = 2;

// An option a tool's commands take: a flag, or one with a value, given as "--name VALUE" or
// "--name=VALUE".
struct option_rule {
  std::string_view name;   // "--key-store"
  std::string_view value;  // what the usage calls its value ("PATH"); empty for a flag
  bool required = false;
  std::string_view only_for{};  // the commands that take it, separated by spaces; empty: all
};

// A command. Its usage line is made of the rules: its name, each option it takes (a required
// one as "--name VALUE", the others in brackets, in the options' order), then operand_names.
struct command_rule {
  std::string_view name;
  std::size_t operands;            // how many it takes
  std::string_view operand_names;  // as its usage line names them: "SRC OUT", "[PATH]"
  std::string_view takes;          // those operands as a usage error names them: "one PATH"
  std::string_view about;        // what "COMMAND --help" prints after its usage line: what it does
  std::string_view status;       // what "COMMAND --help" prints last: its exit statuses
  std::string_view remark{};     // after its line in the tool's usage, set off by spaces
  std::string_view one_short{};  // when set, the problem told when one operand is missing,
                                 // then ": " and the command's usage
  bool last_optional = false;    // the last operand may be left out
  bool dash_operand = false;     // a lone "-" is an operand (standard input), not an option
};

// Everything a tool's command line is read by. An argument that starts with '-' before "--"
// is an option, refused when the tool has no such option; after "--" every argument is an
// operand. "-h" is "--help".
struct tool_rules {
  std::string_view program;
  std::string_view about;              // --help's first part after the usage lines
  std::string_view options_help;       // the commands' options, one a line (COMMAND --help too)
  std::string_view tool_options_help;  // the options of the tool alone (--version)
  std::string_view status;             // --help's last part: the statuses, the manual page
  std::string_view empty_operand;      // the problem told when an operand is empty
  std::span<const command_rule> commands;
  std::span<const option_rule> options;
};

// The tool's usage lines, "usage: " before the first: one for each command, then "COMMAND
// --help" and "--help | --version". Where the commands take options, their names are padded
// to the longest so that the options line up.
[[nodiscard]] std::string tool_usage(const tool_rules& tool);

// A command's own usage line, "usage: PROGRAM COMMAND ...".
[[nodiscard]] std::string command_usage(const tool_rules& tool, const command_rule& command);

// Whether command takes option: the option's only_for names it, or names none.
[[nodiscard]] bool takes_option(const option_rule& option, std::string_view command);

// A command as given: its options (a flag's value is empty) and operands.
struct command_line {
  const command_rule* command = nullptr;
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> operands;

  [[nodiscard]] bool given(std::string_view option) const;
  [[nodiscard]] std::string value(std::string_view option) const;
};

// Tells a usage error on standard error as read_command_line() does: "PROGRAM: PROBLEM", then
// where the usage is. For a command's own rules, which the tables cannot say. Returns the
// status to end with, COMMAND_LINE_USAGE.
[[nodiscard]] int tell_usage_error(const tool_rules& tool, const std::string& problem);

// Reads argv by the tool's rules into line. Answers --help, --version and "COMMAND --help"
// itself on standard output, and tells a usage error on standard error: the problem in one
// line, then where the usage is. Returns the status to end with when it answered, nothing
// when line holds a command to run.
[[nodiscard]] std::optional<int> read_command_line(const tool_rules& tool, int argc, char** argv,
                                                   command_line& line);

}  // namespace fwdecrypt
