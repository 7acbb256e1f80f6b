# SPDX-License-Identifier: Apache-2.0
# A host tool's manual page and its --help say the same usage: every line of the page's
# SYNOPSIS is a usage line of `TOOL --help` and the other way round, and each command's own
# usage (`TOOL COMMAND --help`) is among them. Every option form the page's OPTIONS lists
# ("--key-store PATH", "--key-store=PATH", "--") is listed by --help, and the other way round.
#   cmake -DGROFF=groff -DPAGE=build/man/tool.1 -DTOOL=build/tool [-DRUNNER=qemu-arm]
#         -P check_synopsis.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT GROFF)
  message(FATAL_ERROR "groff not found (Debian: groff-base); it renders the manual pages")
endif()

# Usage lines as words separated by one space, without "usage:" and a trailing remark (set
# off by three or more spaces).
function(usage_lines text out)
  string(REPLACE "\n" ";" lines "${text}")
  set(usage)
  set(in_usage FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^usage: ")
      set(in_usage TRUE)
      string(REGEX REPLACE "^usage: " "" line "${line}")
    elseif(NOT line MATCHES "^       [^ ]")
      set(in_usage FALSE)
    endif()
    if(in_usage)
      string(STRIP "${line}" line)
      # The padding that lines up the commands' options is no remark.
      string(REGEX REPLACE "^([^ ]+ [a-z][a-z-]*) +" "\\1 " line "${line}")
      string(REGEX REPLACE "   +[^ ].*$" "" line "${line}")
      string(REGEX REPLACE " +" " " line "${line}")
      list(APPEND usage "${line}")
    endif()
  endforeach()
  set(${out} "${usage}" PARENT_SCOPE)
endfunction()

# Splits an option list such as "--key-store PATH, --key-store=PATH" into its forms, each
# with single spaces, appended to the list named out.
function(append_forms tag out)
  string(STRIP "${tag}" tag)
  string(REGEX REPLACE " +" " " tag "${tag}")
  string(REPLACE ", " ";" forms "${tag}")
  set(${out} ${${out}} ${forms} PARENT_SCOPE)
endfunction()

# The option forms of --help: each line that begins with "-" lists them, up to the text set
# off by two or more spaces.
function(help_options text out)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(options)
  foreach(line IN LISTS lines)
    if(line MATCHES "^-")
      string(REGEX REPLACE "  +[^ ].*$" "" line "${line}")
      append_forms("${line}" options)
    endif()
  endforeach()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

# The option forms of the page's OPTIONS section: each tag at the paragraph indent (7). A tag
# of up to six characters has its text on the same line, from the text's indent (14).
function(page_options text out)
  if(NOT text MATCHES "\nOPTIONS\n(.*)")
    message(FATAL_ERROR "${PAGE}: no OPTIONS rendered")
  endif()
  string(REPLACE ";" "," section "${CMAKE_MATCH_1}")
  string(REPLACE "\n" ";" lines "${section}")
  set(options)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[^ ]")
      break()
    elseif(line MATCHES "^       -")
      string(SUBSTRING "${line}" 7 -1 tag)
      if(line MATCHES "^       [^ ]+ +[^ ]" AND line MATCHES "^.............  *[^ ]")
        string(SUBSTRING "${line}" 7 6 tag)
      endif()
      append_forms("${tag}" options)
    endif()
  endforeach()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

function(run_tool out)
  execute_process(COMMAND ${RUNNER} ${TOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN}: status ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                        ${GROFF} -man -Tascii -P-cbou -rLL=200n "${PAGE}"
                OUTPUT_VARIABLE page RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT page MATCHES "\nSYNOPSIS\n(.*)\nDESCRIPTION\n")
  message(FATAL_ERROR "${PAGE}: no SYNOPSIS rendered (status ${status})")
endif()
string(REPLACE "\n" ";" synopsis_lines "${CMAKE_MATCH_1}")
set(synopsis)
foreach(line IN LISTS synopsis_lines)
  string(STRIP "${line}" line)
  string(REGEX REPLACE " +" " " line "${line}")
  if(NOT line STREQUAL "")
    list(APPEND synopsis "${line}")
  endif()
endforeach()

run_tool(help --help)
usage_lines("${help}" usage)
foreach(line IN LISTS usage)
  if(line MATCHES "^[^ ]+ ([a-z][a-z-]*) ")
    run_tool(command_help ${CMAKE_MATCH_1} --help)
    usage_lines("${command_help}" own)
    list(LENGTH own count)
    if(NOT count EQUAL 1 OR NOT own IN_LIST usage)
      message(FATAL_ERROR "'${CMAKE_MATCH_1} --help' gives '${own}', not among '${usage}'")
    endif()
  endif()
endforeach()

list(SORT usage)
list(SORT synopsis)
if(NOT usage STREQUAL synopsis)
  message(FATAL_ERROR "${PAGE} and --help differ:\nSYNOPSIS: ${synopsis}\n--help:   ${usage}")
endif()
message("${PAGE}: SYNOPSIS is --help's usage: ${usage}")

page_options("${page}" page_forms)
help_options("${help}" help_forms)
list(SORT page_forms)
list(SORT help_forms)
if(NOT page_forms STREQUAL help_forms)
  message(FATAL_ERROR "${PAGE} and --help list different options:\n"
                      "OPTIONS: ${page_forms}\n--help:  ${help_forms}")
endif()
message("${PAGE}: OPTIONS are --help's options: ${page_forms}")
