# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.20)
# The rooms of src/ and what each may include: a room's code (tests aside) uses only the rooms
# listed before it here, never one after it, and the device tool and the engineers' tools
# never use each other. Run with -DSOURCE_DIR=<project>.
set(rooms system decrypt driver host)
# "generated": the headers CMake makes from cmake/ for every room (numbers, version).
set(allowed_system generated system)
set(allowed_decrypt generated system decrypt)
set(allowed_driver generated system decrypt driver)
set(allowed_host generated system decrypt host)

set(faults "")
foreach(room IN LISTS rooms)
  file(GLOB sources "${SOURCE_DIR}/src/${room}/*.h" "${SOURCE_DIR}/src/${room}/*.cc"
       "${SOURCE_DIR}/src/${room}/*.in")
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" used "${line}")
      if(NOT used IN_LIST allowed_${room})
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(APPEND faults "${shown} (room ${room}) includes room ${used}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
file(GLOB unknown LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*")
list(REMOVE_ITEM unknown ${rooms})
if(unknown)
  string(APPEND faults "src/ holds rooms this check does not know: ${unknown}\n")
endif()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
