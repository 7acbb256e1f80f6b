#!/bin/sh
# g++ that says it is GCC 10.2.1, for the compiler-floor configure test.
exec g++ -U__GNUC__ -U__GNUC_MINOR__ -U__GNUC_PATCHLEVEL__ -D__GNUC__=10 -D__GNUC_MINOR__=2 \
  -D__GNUC_PATCHLEVEL__=1 "$@"
