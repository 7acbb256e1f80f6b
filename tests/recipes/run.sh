#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The recipes stage: what Buildroot's and Yocto's recipes in contrib/ pass to CMake, replayed
# against a Debian armhf root (one configure, build and install into a DESTDIR each), and
# the Debian packages of debian/ built and checked by lintian. The root is unpacked into the
# device cache (scripts/lib/unpack.sh), again only when a package changed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source tests/device/deployments.sh
source tests/recipes/replay.sh
source tests/recipes/debian_package.sh

WORK="build-recipes"
triplet=$(arch_field "$RECIPES_ARCH" triplet)
ensure_packages "${RECIPES_PACKAGES[@]}" "g++-$triplet"
release=$(deployment_release "$WAY1_DEPLOYMENT")
root=$(root_dir "$WAY1_DEPLOYMENT")
packages=()
for package in ${ROOT_PACKAGES[$WAY1_DEPLOYMENT]}; do packages+=("$package:$RECIPES_ARCH"); done

start=$SECONDS
step() {
  echo "--- $1: $((SECONDS - start))s"
  start=$SECONDS
}
unpack_root "$root" "$release" "$(dpkg --print-architecture)" "$RECIPES_ARCH" -- "${packages[@]}"
step "armhf root ($root)"
replay_buildroot "$(realpath "$root")" "$WORK/buildroot"
step "Buildroot replay"
replay_yocto "$(realpath "$root")" "$WORK/yocto"
step "Yocto replay"
build_debian_packages "$WORK/debian"
step "Debian packages"
