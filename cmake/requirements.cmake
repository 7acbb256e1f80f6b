# SPDX-License-Identifier: Apache-2.0
# The oldest compiler and libcrypto the tool builds with. Each check fails the configuration
# with one message naming what is missing and what was found instead.

# GCC 10 is the oldest GCC the tool is tested with (Debian 11's, the SDK of devices of the
# libcrypto 1.1 era); another compiler must at least offer C++20.
function(fwdecrypt_check_compiler)
  set(found "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER})")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 10)
    message(FATAL_ERROR "fwdecrypt needs a C++20 compiler, GCC 10 or later: found ${found}")
  endif()
  if(NOT "cxx_std_20" IN_LIST CMAKE_CXX_COMPILE_FEATURES)
    message(FATAL_ERROR "fwdecrypt needs a C++20 compiler, GCC 10 or later: found ${found}, "
                        "which has no C++20 mode")
  endif()
endfunction()

# OpenSSL's libcrypto 1.1.1 or later (1.1.1 as on devices of that era, 3.x by default), as
# a static archive when OPENSSL_USE_STATIC_LIBS is set. 1.1.0 is the first with built-in
# locking for the worker threads; 1.1.1 is the oldest tested. A macro: the results stay in the
# caller's scope.
macro(fwdecrypt_find_libcrypto)
  find_package(OpenSSL 1.1.1 QUIET COMPONENTS Crypto)
  if(NOT OPENSSL_FOUND)
    set(_fwdecrypt_wanted "libcrypto")
    if(OPENSSL_USE_STATIC_LIBS)
      set(_fwdecrypt_wanted "the static libcrypto.a")
    endif()
    if(OPENSSL_VERSION AND OPENSSL_VERSION VERSION_LESS 1.1.1)
      set(_fwdecrypt_found "found OpenSSL ${OPENSSL_VERSION} (${OPENSSL_INCLUDE_DIR})")
    elseif(OPENSSL_VERSION)
      set(_fwdecrypt_found "found the OpenSSL ${OPENSSL_VERSION} headers but no such library")
    else()
      set(_fwdecrypt_found "found no OpenSSL headers")
    endif()
    message(FATAL_ERROR "fwdecrypt needs OpenSSL ${_fwdecrypt_wanted} 1.1.1 or later with its "
                        "headers (Debian: libssl-dev): ${_fwdecrypt_found}")
  endif()
endmacro()

# The OpenSSL interface the code is held to: nothing deprecated in the libcrypto found, and
# with 1.1.1 nothing 1.1.1 lacks. OPENSSL_API_COMPAT hides what is deprecated up to its version.
function(fwdecrypt_openssl_interface)
  if(OPENSSL_VERSION VERSION_LESS 3.0)
    add_compile_definitions(OPENSSL_API_COMPAT=0x10101000L)
  else()
    add_compile_definitions(OPENSSL_API_COMPAT=30000)
  endif()
  add_compile_definitions(OPENSSL_NO_DEPRECATED)
endfunction()
