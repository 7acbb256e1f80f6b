# SPDX-License-Identifier: Apache-2.0
# Configures the project afresh into WORK with the given cache settings (comma-separated) and
# prints what CMake said; the test's expected output judges it:
#   cmake -DSOURCE_DIR=. -DWORK=dir -DSETTINGS=-DA=1,-DB=2 [-DOLD_OPENSSL=ON] -P check_configure.cmake
# OLD_OPENSSL=ON points the project at headers and a library of OpenSSL 1.1.0 made up in WORK.
file(REMOVE_RECURSE "${WORK}")
string(REPLACE "," ";" settings "${SETTINGS}")
if(OLD_OPENSSL)
  file(WRITE "${WORK}/openssl/include/openssl/opensslv.h"
       "# define OPENSSL_VERSION_NUMBER 0x101000cfL\n"
       "# define OPENSSL_VERSION_TEXT \"OpenSSL 1.1.0l  10 Sep 2019\"\n")
  file(WRITE "${WORK}/openssl/lib/libcrypto.so" "")
  list(APPEND settings "-DOPENSSL_INCLUDE_DIR=${WORK}/openssl/include"
                       "-DOPENSSL_CRYPTO_LIBRARY=${WORK}/openssl/lib/libcrypto.so")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/build" ${settings}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
message("${out}status: ${status}")
file(REMOVE_RECURSE "${WORK}")
