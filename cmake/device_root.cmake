# SPDX-License-Identifier: Apache-2.0
# A build against a device root (CMAKE_SYSROOT) takes the C library, its start files and its
# headers from the root, whatever the toolchain file: the tool runs with the root's C library,
# and one linked against another needs symbol versions the device may lack.

# Fails the configuration unless a probe program compiles and links against the root with the
# root's stdio.h, crti.o and libc.so.N, naming what came from elsewhere and what to pass.
function(fwdecrypt_check_device_root)
  if(NOT CMAKE_SYSROOT)
    return()
  endif()
  set(work ${CMAKE_BINARY_DIR}/CMakeFiles/device-root-probe)
  try_compile(linked ${work} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/device_root_probe.cc
              COMPILE_DEFINITIONS -H LINK_OPTIONS -Wl,--trace OUTPUT_VARIABLE said)
  set(sdk "the compiler made for that root (its SDK's) as -DCMAKE_CXX_COMPILER")
  if(NOT linked)
    # ld's first complaints say enough: often one per symbol version the root lacks.
    string(REGEX MATCHALL "[^\n]*(undefined reference|cannot find|error:)[^\n]*" errors "${said}")
    list(SUBLIST errors 0 4 errors)
    list(JOIN errors "\n" errors)
    message(FATAL_ERROR "fwdecrypt: a program does not link against the C library of the device "
                        "root ${CMAKE_SYSROOT} with ${CMAKE_CXX_COMPILER}:\n${errors}\nA compiler "
                        "whose C++ runtime is newer than the root's C library cannot link against "
                        "it (Debian 12's GCC 12 against Debian 11's glibc 2.31): pass ${sdk}.")
  endif()
  file(REAL_PATH "${CMAKE_SYSROOT}" root)
  set(outside)
  foreach(pattern "\n\\.+ ([^\n]*/stdio\\.h)" "\n([^\n]*/crti\\.o)" "\n([^\n]*/libc\\.so\\.[0-9]+)")
    string(REGEX MATCH "${pattern}" found "${said}")
    if(NOT found)
      continue()
    endif()
    file(REAL_PATH "${CMAKE_MATCH_1}" file)
    string(FIND "${file}" "${root}/" at)
    if(NOT at EQUAL 0)
      list(APPEND outside "${file}")
    endif()
  endforeach()
  if(outside)
    list(JOIN outside ", " outside)
    message(FATAL_ERROR "fwdecrypt: the compiler ${CMAKE_CXX_COMPILER} takes the C library from "
                        "outside the device root ${CMAKE_SYSROOT}: ${outside}. Pass as CMAKE_SYSROOT a "
                        "root that holds the C library and its development files (Debian: libc6 "
                        "and libc6-dev of the device's architecture), or ${sdk}.")
  endif()
  message(STATUS "The C library, its start files and headers: the device root's")
endfunction()
