// SPDX-License-Identifier: Apache-2.0
#include "host/command_line.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/version_text.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

constexpr std::string_view HELP = "--help";
constexpr std::string_view SHORT_HELP = "-h";
constexpr std::string_view END_OF_OPTIONS = "--";
constexpr std::string_view STANDARD_INPUT = "-";

// Writes by length, because a string_view need not end in a NUL.
void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

bool is_help(std::string_view arg) { return arg == HELP || arg == SHORT_HELP; }

void print_tool_help(const tool_rules& tool) {
  print(stdout, tool_usage(tool));
  print(stdout, "\n");
  print(stdout, tool.about);
  print(stdout, "\n");
  print(stdout, tool.options_help);
  print(stdout, tool.tool_options_help);
  print(stdout, "\n");
  print(stdout, tool.status);
}

void print_command_help(const tool_rules& tool, const command_rule& command) {
  print(stdout, command_usage(tool, command));
  print(stdout, "\n");
  print(stdout, command.about);
  if (!tool.options_help.empty()) {
    print(stdout, "\n");
    print(stdout, tool.options_help);
  }
  print(stdout, "\n");
  print(stdout, command.status);
}

// The command's name, padded to name_width, then its options and operands.
std::string command_words(const tool_rules& tool, const command_rule& command,
                          std::size_t name_width) {
  std::string words(command.name);
  if (words.size() < name_width) words.resize(name_width, ' ');
  for (const option_rule& option : tool.options) {
    if (!takes_option(option, command.name)) continue;
    // Appended in steps: GCC 12 at -O3 takes a literal + std::string for an overlapping copy
    // (-Wrestrict), which a hardened -Werror build refuses.
    words += option.required ? " " : " [";
    words += option.name;
    if (!option.value.empty()) {
      words += ' ';
      words += option.value;
    }
    if (!option.required) words += ']';
  }
  words += ' ';
  words += command.operand_names;
  return words;
}

// One line that names the problem, one that says where the usage is: the whole usage would
// bury the problem, and a script's log would hold it at every mistake.
[[nodiscard]] int usage_error(const tool_rules& tool, const std::string& problem) {
  // Copied for "%s", which needs the terminating NUL that a string_view does not promise.
  std::string program(tool.program);
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), problem.c_str(),
               program.c_str());
  return COMMAND_LINE_USAGE;
}

// The result points into the tool's own table, so it is valid only as long as that table is.
const command_rule* find_command(const tool_rules& tool, std::string_view name) {
  for (const command_rule& command : tool.commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

const option_rule* find_option(const tool_rules& tool, std::string_view name) {
  for (const option_rule& option : tool.options) {
    // Names must match in full; an abbreviation such as "--sto" for "--store" is unknown.
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Takes the option at argv[i], and its value from the next argument where it is not given
// after "=". Returns the problem, or "" when it was taken.
std::string take_option(const tool_rules& tool, int argc, char** argv, int& i, command_line& line) {
  std::string_view arg = argv[i];
  std::size_t equals = arg.find('=');
  std::string_view name = arg.substr(0, equals);
  const option_rule* option = find_option(tool, name);
  if (option == nullptr) return "unknown option: " + shown_path(arg);
  if (!takes_option(*option, line.command->name)) {
    return std::string(name) + " is not an option of " + std::string(line.command->name);
  }
  std::string& value = line.options[std::string(name)];
  if (equals != std::string_view::npos) {
    if (option->value.empty()) return std::string(name) + " takes no value";
    value = arg.substr(equals + 1);
  } else if (!option->value.empty()) {
    if (i + 1 == argc) return std::string(name) + " needs a " + std::string(option->value);
    value = argv[++i];
  }
  return "";
}

// After help_asked the line may be only half read, so it must not be checked for missing options
// or operands.
enum class sorted { all, help_asked };

// Sorts the arguments after the command into options and operands, up to a --help among the
// options. An argument that starts with '-' is an option until "--", even for a tool whose
// commands take none: a mistyped option must not become a file of that name. A lone "-" is
// an operand of a command that reads it as standard input. Returns the problem, or "".
std::string sort_arguments(const tool_rules& tool, int argc, char** argv, command_line& line,
                           sorted& end) {
  bool options_done = false;
  end = sorted::all;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (is_help(arg) && !options_done) {
      end = sorted::help_asked;
      return "";
    }
    bool standard_input = arg == STANDARD_INPUT && line.command->dash_operand;
    if (options_done || standard_input || arg.empty() || arg[0] != '-') {
      line.operands.emplace_back(arg);
    } else if (arg == END_OF_OPTIONS) {
      options_done = true;
    } else if (std::string problem = take_option(tool, argc, argv, i, line); !problem.empty()) {
      return problem;
    }
  }
  return "";
}

std::string operand_problem(const tool_rules& tool, const command_line& line) {
  const command_rule& command = *line.command;
  std::size_t count = line.operands.size();
  bool short_allowed = command.last_optional && count + 1 == command.operands;
  if (!command.one_short.empty() && count + 1 == command.operands) {
    return std::string(command.one_short) + ": " + std::string(tool.program) + " " +
           command_words(tool, command, 0);
  }
  if (count != command.operands && !short_allowed) {
    return std::string(command.name) + " takes " + std::string(command.takes);
  }
  for (const std::string& operand : line.operands) {
    if (operand.empty()) return std::string(tool.empty_operand);
  }
  return "";
}

// What is wrong with a command line whose arguments are all sorted, or "".
std::string line_problem(const tool_rules& tool, const command_line& line) {
  for (const option_rule& option : tool.options) {
    // An empty value counts as missing, so "--store=" is refused just like no --store at all.
    if (option.required && line.value(option.name).empty()) {
      return std::string(option.name) + " " + std::string(option.value) + " is required";
    }
  }
  return operand_problem(tool, line);
}

}  // namespace

std::string tool_usage(const tool_rules& tool) {
  std::size_t name_width = 0;
  if (!tool.options.empty()) {
    for (const command_rule& command : tool.commands) {
      name_width = std::max(name_width, command.name.size());
    }
  }
  std::vector<std::string> lines;
  std::size_t width = 0;
  for (const command_rule& command : tool.commands) {
    lines.push_back(std::string(tool.program) + " " + command_words(tool, command, name_width));
    width = std::max(width, lines.back().size());
  }
  // A remark stands apart by at least three spaces, as the manual checks read it.
  constexpr std::size_t REMARK_GAP = 3;
  std::string program(tool.program);
  lines.push_back(program + " COMMAND --help");
  lines.push_back(program + " --help | --version");
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += i == 0 ? "usage: " : "       ";
    text += lines[i];
    if (i < tool.commands.size() && !tool.commands[i].remark.empty()) {
      text += std::string(std::max(width - lines[i].size(), REMARK_GAP), ' ');
      text += tool.commands[i].remark;
    }
    text += "\n";
  }
  return text;
}

std::string command_usage(const tool_rules& tool, const command_rule& command) {
  return "usage: " + std::string(tool.program) + " " + command_words(tool, command, 0) + "\n";
}

int tell_usage_error(const tool_rules& tool, const std::string& problem) {
  return usage_error(tool, problem);
}

bool takes_option(const option_rule& option, std::string_view command) {
  if (option.only_for.empty()) return true;
  std::string_view names = option.only_for;
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t end = std::min(names.find(' ', start), names.size());
    if (names.substr(start, end - start) == command) return true;
    start = end + 1;
  }
  return false;
}

bool command_line::given(std::string_view option) const {
  // std::less<> lets the map be searched by string_view without building a string.
  return options.find(option) != options.end();
}

// Gives "" for an absent option and for a flag alike; given() tells them apart.
std::string command_line::value(std::string_view option) const {
  auto found = options.find(option);
  return found == options.end() ? "" : found->second;
}

std::optional<int> read_command_line(const tool_rules& tool, int argc, char** argv,
                                     command_line& line) {
  if (argc < 2) return usage_error(tool, "no command");
  std::string_view first = argv[1];
  if (argc == 2 && is_help(first)) {
    print_tool_help(tool);
    return COMMAND_LINE_OK;
  }
  if (argc == 2 && first == "--version") {
    std::printf("%s\n", version_text(std::string(tool.program).c_str()).c_str());
    return COMMAND_LINE_OK;
  }
  line.command = find_command(tool, first);
  if (line.command == nullptr) return usage_error(tool, "unknown command: " + shown_path(first));
  sorted end = sorted::all;
  std::string problem = sort_arguments(tool, argc, argv, line, end);
  if (!problem.empty()) return usage_error(tool, problem);
  if (end == sorted::help_asked) {
    print_command_help(tool, *line.command);
    return COMMAND_LINE_OK;
  }
  problem = line_problem(tool, line);
  if (!problem.empty()) return usage_error(tool, problem);
  return std::nullopt;
}

}  // namespace fwdecrypt
