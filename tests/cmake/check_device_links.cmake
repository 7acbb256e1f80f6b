# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.20)
# The device tool links none of the engineers' code: no symbol that the host library defines
# may be defined in the device executable. Run with -DNM=<nm> -DHOST_LIBRARY=<archive>
# -DDEVICE_TOOL=<executable>, the tool not stripped.
function(defined_symbols file out)
  execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not list ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(symbols "")
  foreach(line IN LISTS lines)
    # Strong definitions only: inline functions and templates (weak) may come from headers
    # that both sides include.
    if(line MATCHES "^([^ ]+) [TDRB] ")
      list(APPEND symbols "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

defined_symbols(${HOST_LIBRARY} host_symbols)
defined_symbols(${DEVICE_TOOL} device_symbols)
if(NOT host_symbols OR NOT device_symbols)
  message(FATAL_ERROR "no symbols listed: is ${DEVICE_TOOL} stripped?")
endif()
set(linked "")
foreach(symbol IN LISTS host_symbols)
  if(symbol IN_LIST device_symbols)
    list(APPEND linked "${symbol}")
  endif()
endforeach()
if(linked)
  list(JOIN linked "\n  " shown)
  message(FATAL_ERROR "the device tool links the engineers' code:\n  ${shown}")
endif()
