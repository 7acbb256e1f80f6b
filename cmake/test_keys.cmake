# SPDX-License-Identifier: Apache-2.0
# The test keys of tests/support/test_keys.sh as the header support/test_keys.h below
# generated/, as text and as bytes, for the unit and end-to-end tests and the fuzz targets.
set(test_keys_file ${PROJECT_SOURCE_DIR}/tests/support/test_keys.sh)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${test_keys_file})
file(STRINGS ${test_keys_file} test_key_lines REGEX "^TEST_[A-Z_]+=[0-9a-f]+$")
foreach(line ${test_key_lines})
  string(REGEX MATCH "^([A-Z_]+)=([0-9a-f]+)$" _ "${line}")
  set(name ${CMAKE_MATCH_1})
  set(${name} ${CMAKE_MATCH_2})
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${${name}}")
  string(REGEX REPLACE ", $" "" ${name}_BYTES "${bytes}")
endforeach()
foreach(name TEST_KEY TEST_IV TEST_OTHER_KEY TEST_OTHER_IV)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "${test_keys_file} does not set ${name}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/tests/support/test_keys.h.in
               ${PROJECT_BINARY_DIR}/generated/support/test_keys.h @ONLY)
