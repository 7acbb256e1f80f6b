#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs shellcheck over every shell script of scripts/, tests/ and .ci/,
# each file as it runs: bash with the files it sources (-x), the board's BusyBox sh for the
# board's files, and the board's scenarios as the device stage assembles them
# (tests/device/board/common.sh, then tests/device/scenarios/*.sh: one file on the board, so
# that the variables the one sets and the others read are seen together). Every finding
# fails; a deliberate exception is annotated where it is, with its reason. Skipped (77)
# without shellcheck but under CI=true, where it fails. Usage: bash tests/scripts/shellcheck.sh
# (tests/scripts/run.sh runs it).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v shellcheck >/dev/null; then
  echo "shellcheck not found (Debian: shellcheck)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
mapfile -t scripts < <(find scripts tests .ci -name '*.sh' \
  ! -path 'tests/device/scenarios/*' ! -path 'tests/device/board/*' | sort)
status=0
shellcheck -x "${scripts[@]}" || status=1
shellcheck -s sh tests/device/board/init tests/device/board/service || status=1
cat tests/device/board/common.sh tests/device/scenarios/*.sh | shellcheck -s sh - || status=1
exit "$status"
