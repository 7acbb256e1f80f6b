#!/bin/bash
# The whole test suite: installs what is missing, builds, runs the unit and end-to-end tests.
# The end-to-end tests need root (mount and PID namespaces); without it they are skipped,
# except under CI=true, where they fail.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_packages "${FWDECRYPT_PACKAGES[@]}"
build_fwdecrypt build
cd build
ctest --output-on-failure -j"$(nproc)"
