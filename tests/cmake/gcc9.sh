#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# g++ that says it is GCC 9.3.0, for the compiler-floor configure test.
exec g++ -U__GNUC__ -U__GNUC_MINOR__ -U__GNUC_PATCHLEVEL__ -D__GNUC__=9 -D__GNUC_MINOR__=3 \
  -D__GNUC_PATCHLEVEL__=0 "$@"
