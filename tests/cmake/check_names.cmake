# SPDX-License-Identifier: Apache-2.0
# Runs the deployment-name check on one list of comma-separated names:
#   cmake -DNAMES=a,b -DCOUNT=2 -P check_names.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/deployment.cmake)
string(REPLACE "," ";" TESTED_NAMES "${NAMES}")
fwdecrypt_check_names(TESTED_NAMES ${COUNT})
