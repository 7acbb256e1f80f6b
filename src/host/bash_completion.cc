// SPDX-License-Identifier: Apache-2.0
#include "host/bash_completion.h"

#include <algorithm>

namespace fwdecrypt {
namespace {

// "fwdecrypt-package" gives the function "_fwdecrypt_package".
std::string function_name(std::string_view program) {
  // Appended in steps: GCC 12 at -O3 takes a literal + std::string for an overlapping copy
  // (-Wrestrict), which a hardened -Werror build refuses.
  std::string name = "_";
  name += program;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string words_of_command(const tool_rules& tool, const command_rule& command) {
  std::string words;
  for (const option_rule& option : tool.options) {
    if (!takes_option(option, command.name)) continue;
    words += option.name;
    words += ' ';
  }
  if (!tool.options.empty()) words += "-- ";
  return words + "--help";
}

std::string options_with_values(const tool_rules& tool) {
  std::string names;
  for (const option_rule& option : tool.options) {
    if (option.value.empty()) continue;
    if (!names.empty()) names += '|';
    names += option.name;
  }
  return names;
}

}  // namespace

std::string bash_completion(const tool_rules& tool, operand_kind operands) {
  std::string program(tool.program);
  std::string function = function_name(program);
  std::string commands;
  for (const command_rule& command : tool.commands) {
    commands += command.name;
    commands += ' ';
  }
  std::string script =
      "# bash completion for " + program + ", made from the tables of its --help\n" + function +
      "() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words\n"
      "  COMPREPLY=()\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W '" +
      commands +
      "--help --version' -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case ${COMP_WORDS[1]} in\n";
  for (const command_rule& command : tool.commands) {
    script += "    ";
    script += command.name;
    script += ") words='" + words_of_command(tool, command) + "' ;;\n";
  }
  script += "    *) return ;;\n  esac\n";
  std::string valued = options_with_values(tool);
  if (!valued.empty()) {
    // "--key-store PATH" and "--key-store=PATH", which bash splits at the "=".
    script += "  if [[ $prev == @(" + valued +
              ") || ( $prev == = && ${COMP_WORDS[COMP_CWORD-2]} == @(" + valued +
              ") ) ]]; then\n"
              "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
              "    return\n"
              "  fi\n";
  }
  std::string kind = operands == operand_kind::directories ? "-d" : "-f";
  script +=
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "  else\n"
      // One name a line, so that a name with a space stays one word.
      "    mapfile -t COMPREPLY < <(compgen " +
      kind +
      " -- \"$cur\")\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F " +
      function + " " + program + "\n";
  return script;
}

}  // namespace fwdecrypt
