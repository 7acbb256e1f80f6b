#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The scripts' own tests, once per suite run (they test the scripts, not a build): each
# tests/scripts/*_test.sh, then shellcheck over the scripts. Any failure fails the run; a
# missing shellcheck is a skip (status 77), except under CI=true.
set -uo pipefail
cd "$(dirname "$0")" || exit 1
failed=()
for test in *_test.sh shellcheck.sh; do
  echo "--- $test"
  bash "$test"
  status=$?
  case $status in
    0) ;;
    77) echo "$test skipped" ;;
    *) failed+=("$test") ;;
  esac
done
[ ${#failed[@]} -eq 0 ] || {
  echo "failed: ${failed[*]}" >&2
  exit 1
}
