# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.20)
# The cross toolchain files agree with the scripts' architecture table, which CMake never
# reads otherwise: every architecture whose libraries are not this machine's has a
# cmake/ARCH-toolchain.cmake and every such file a line; the file's compilers and library
# architecture are the line's triplet's, its emulator the line's qemu-user program. Run with
# -DSOURCE_DIR=<project>.
set(table_file "${SOURCE_DIR}/scripts/lib/architectures.sh")
file(READ "${table_file}" script)
if(NOT script MATCHES "\nARCHITECTURE_TABLE='([^']*)'" )
  message(FATAL_ERROR "no ARCHITECTURE_TABLE in ${table_file}")
endif()
set(table "${CMAKE_MATCH_1}")
if(NOT script MATCHES "\nARCHITECTURE_FIELDS=\\(([^)]*)\\)")
  message(FATAL_ERROR "no ARCHITECTURE_FIELDS in ${table_file}")
endif()
string(STRIP "${CMAKE_MATCH_1}" fields)
string(REGEX REPLACE "[ \t\n]+" ";" fields "${fields}")

# The fields of a table line as variables field_<name>.
function(read_line line)
  string(REPLACE ";" "\\;" line "${line}")
  string(REPLACE "|" ";" values "${line}")
  set(i 0)
  foreach(name IN LISTS fields)
    list(GET values ${i} value)
    string(STRIP "${value}" value)
    set(field_${name} "${value}" PARENT_SCOPE)
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

# What a toolchain file sets, as toolchain_<variable>: included in a function of its own.
function(read_toolchain file)
  include("${file}")
  foreach(variable CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_LIBRARY_ARCHITECTURE
                   CMAKE_CROSSCOMPILING_EMULATOR)
    set(toolchain_${variable} "${${variable}}" PARENT_SCOPE)
  endforeach()
endfunction()

set(faults "")
set(cross_arches "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *$")
    continue()
  endif()
  read_line("${line}")
  set(arch "${field_arch}")
  set(file "${SOURCE_DIR}/cmake/${arch}-toolchain.cmake")
  if(field_libraries STREQUAL "host")
    continue()
  endif()
  list(APPEND cross_arches "${arch}")
  if(NOT EXISTS "${file}")
    string(APPEND faults "${arch}: no cmake/${arch}-toolchain.cmake\n")
    continue()
  endif()
  read_toolchain("${file}")
  foreach(check "CMAKE_C_COMPILER;${field_triplet}-gcc" "CMAKE_CXX_COMPILER;${field_triplet}-g++"
                "CMAKE_LIBRARY_ARCHITECTURE;${field_triplet}")
    list(GET check 0 variable)
    list(GET check 1 expected)
    if(NOT toolchain_${variable} STREQUAL expected)
      string(APPEND faults "cmake/${arch}-toolchain.cmake sets ${variable} to "
                           "'${toolchain_${variable}}', the table's triplet gives '${expected}'\n")
    endif()
  endforeach()
  list(GET toolchain_CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
  if(NOT emulator STREQUAL field_qemu)
    string(APPEND faults "cmake/${arch}-toolchain.cmake runs tests under '${emulator}', "
                         "the table's qemu is '${field_qemu}'\n")
  endif()
endforeach()

file(GLOB toolchains RELATIVE "${SOURCE_DIR}/cmake" "${SOURCE_DIR}/cmake/*-toolchain.cmake")
foreach(toolchain IN LISTS toolchains)
  string(REGEX REPLACE "-toolchain\\.cmake$" "" arch "${toolchain}")
  if(NOT arch IN_LIST cross_arches)
    string(APPEND faults "cmake/${toolchain}: no cross architecture ${arch} in the table\n")
  endif()
endforeach()

if(faults)
  message(FATAL_ERROR "The toolchain files disagree with ${table_file}:\n${faults}")
endif()
message(STATUS "toolchain files of ${cross_arches} agree with the architecture table")
