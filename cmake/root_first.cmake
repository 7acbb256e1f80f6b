# SPDX-License-Identifier: Apache-2.0
# With a device root (CMAKE_SYSROOT), the root's C library, start files and C headers come
# before the compiler's own. Debian's cross compilers search their own C library
# (/usr/TRIPLET/include and /usr/TRIPLET/lib, the libc6-dev-ARCH-cross package) before any
# sysroot, so that a build against an older root would link this machine's glibc and need
# its symbol versions on the device. Included by cross.cmake, which sets
# FWDECRYPT_CROSS_TRIPLET; the project checks the outcome (cmake/device_root.cmake).
#
# The settings are CMake's standard include directories and libraries of C++ (the project's
# only language), not flags: a build system's own -DCMAKE_CXX_FLAGS or
# -DCMAKE_EXE_LINKER_FLAGS replaces those, and try_compile gets these too.

# The root's directories that exist, of the multiarch layout (Debian's) and the plain one
# (Buildroot's, an SDK's), in the order a compiler searches them.
function(fwdecrypt_root_dirs out)
  set(dirs)
  foreach(dir IN LISTS ARGN)
    if(IS_DIRECTORY "${CMAKE_SYSROOT}/${dir}")
      list(APPEND dirs "${CMAKE_SYSROOT}/${dir}")
    endif()
  endforeach()
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

# The compiler's header search list with each directory outside the root that holds C library
# headers (stdio.h) replaced by the root's: the C++ headers and the compiler's own stay
# first, as their #include_next needs.
function(fwdecrypt_root_first_headers)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --sysroot=${CMAKE_SYSROOT} -xc++ -E -v -
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE said RESULT_VARIABLE status)
  # A compiler that cannot run is reported by CMake's own compiler check.
  if(NOT status EQUAL 0 OR NOT said MATCHES "> search starts here:\n(.*)\nEnd of search list")
    return()
  endif()
  string(REPLACE "\n" ";" searched "${CMAKE_MATCH_1}")
  fwdecrypt_root_dirs(root_headers usr/include/${FWDECRYPT_CROSS_TRIPLET} usr/include)
  file(REAL_PATH "${CMAKE_SYSROOT}" root)
  set(order)
  set(replaced FALSE)
  foreach(dir IN LISTS searched)
    string(STRIP "${dir}" dir)
    file(REAL_PATH "${dir}" real)
    string(FIND "${real}" "${root}/" at)
    if(EXISTS "${real}/stdio.h" AND NOT at EQUAL 0)
      if(NOT replaced)
        list(APPEND order ${root_headers})
      endif()
      set(replaced TRUE)
    elseif(NOT dir IN_LIST root_headers)
      list(APPEND order "${dir}")
    endif()
  endforeach()
  if(replaced)
    set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${order} PARENT_SCOPE)
  endif()
endfunction()

# The start files (crt1.o, crti.o, crtn.o) from the root's directory that holds them (-B),
# and the root's library directories before the compiler's own (-L).
function(fwdecrypt_root_first_libraries)
  set(layouts usr/lib/${FWDECRYPT_CROSS_TRIPLET} usr/lib lib/${FWDECRYPT_CROSS_TRIPLET} lib)
  fwdecrypt_root_dirs(start_dirs ${layouts})
  set(options)
  foreach(dir IN LISTS start_dirs)
    if(EXISTS "${dir}/crti.o")
      list(APPEND options "-B\"${dir}/\"")
      break()
    endif()
  endforeach()
  fwdecrypt_root_dirs(library_dirs lib/${FWDECRYPT_CROSS_TRIPLET} usr/lib/${FWDECRYPT_CROSS_TRIPLET}
                      lib usr/lib)
  foreach(dir IN LISTS library_dirs)
    list(APPEND options "-L\"${dir}\"")
  endforeach()
  # One string of link options, which the link line takes as it is: each path quoted, so
  # that a root whose path has a space stays one word.
  list(JOIN options " " options)
  set(CMAKE_CXX_STANDARD_LIBRARIES "${options}" PARENT_SCOPE)
endfunction()

# Computed once, with the project's compiler: the test projects of try_compile read this file
# again before they know the compiler, and are handed the results instead.
if(CMAKE_SYSROOT AND NOT FWDECRYPT_ROOT_FIRST)
  fwdecrypt_root_first_headers()
  fwdecrypt_root_first_libraries()
  set(FWDECRYPT_ROOT_FIRST ON)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FWDECRYPT_ROOT_FIRST
       CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES CMAKE_CXX_STANDARD_LIBRARIES)
endif()
