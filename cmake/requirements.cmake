# The oldest compiler and libcrypto the tool builds with. Each check fails the configuration
# with one message naming what is missing and what was found instead.

# GCC 11 is the oldest GCC that Debian 12 packages, so the oldest the tool is tested with;
# another compiler must at least offer C++20.
function(fwdecrypt_check_compiler)
  set(found "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER})")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 11)
    message(FATAL_ERROR "fwdecrypt needs a C++20 compiler, GCC 11 or later: found ${found}")
  endif()
  if(NOT "cxx_std_20" IN_LIST CMAKE_CXX_COMPILE_FEATURES)
    message(FATAL_ERROR "fwdecrypt needs a C++20 compiler, GCC 11 or later: found ${found}, "
                        "which has no C++20 mode")
  endif()
endfunction()

# OpenSSL's libcrypto 3.0 or later (EVP with providers), as a static archive when
# OPENSSL_USE_STATIC_LIBS is set. A macro: the results stay in the caller's scope.
macro(fwdecrypt_find_libcrypto)
  find_package(OpenSSL 3.0 QUIET COMPONENTS Crypto)
  if(NOT OPENSSL_FOUND)
    set(_fwdecrypt_wanted "libcrypto")
    if(OPENSSL_USE_STATIC_LIBS)
      set(_fwdecrypt_wanted "the static libcrypto.a")
    endif()
    if(OPENSSL_VERSION AND OPENSSL_VERSION VERSION_LESS 3.0)
      set(_fwdecrypt_found "found OpenSSL ${OPENSSL_VERSION} (${OPENSSL_INCLUDE_DIR})")
    elseif(OPENSSL_VERSION)
      set(_fwdecrypt_found "found the OpenSSL ${OPENSSL_VERSION} headers but no such library")
    else()
      set(_fwdecrypt_found "found no OpenSSL headers")
    endif()
    message(FATAL_ERROR "fwdecrypt needs OpenSSL ${_fwdecrypt_wanted} 3.0 or later with its "
                        "headers (Debian: libssl-dev): ${_fwdecrypt_found}")
  endif()
endmacro()
