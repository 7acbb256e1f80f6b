// SPDX-License-Identifier: Apache-2.0
#include "host/bash_completion.h"

#include <algorithm>

namespace fwdecrypt {
namespace {

// "fwdecrypt-package" gives the function "_fwdecrypt_package".
std::string function_name(std::string_view program) {
  std::string name = "_" + std::string(program);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string words_of_command(const tool_rules& tool, const command_rule& command) {
  std::string words;
  for (const option_rule& option : tool.options) {
    if (takes_option(option, command.name)) words += std::string(option.name) + " ";
  }
  if (!tool.options.empty()) words += "-- ";
  return words + "--help";
}

std::string options_with_values(const tool_rules& tool) {
  std::string names;
  for (const option_rule& option : tool.options) {
    if (!option.value.empty()) names += (names.empty() ? "" : "|") + std::string(option.name);
  }
  return names;
}

}  // namespace

std::string bash_completion(const tool_rules& tool, operand_kind operands) {
  std::string program(tool.program);
  std::string function = function_name(program);
  std::string commands;
  for (const command_rule& command : tool.commands) commands += std::string(command.name) + " ";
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
    script += "    " + std::string(command.name) + ") words='" + words_of_command(tool, command) +
              "' ;;\n";
  }
  script += "    *) return ;;\n  esac\n";
  std::string valued = options_with_values(tool);
  if (!valued.empty()) {
    // "--key-store PATH" and "--key-store=PATH", which bash splits at the "=".
    script += "  if [[ $prev == @(" + valued +
              ") || ( $prev == = && ${COMP_WORDS[COMP_CWORD-2]} == @(" + valued +
              ") ) ]]; then\n"
              "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
              "    return\n"
              "  fi\n";
  }
  std::string kind = operands == operand_kind::directories ? "-d" : "-f";
  script +=
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen " +
      kind +
      " -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F " +
      function + " " + program + "\n";
  return script;
}

}  // namespace fwdecrypt
