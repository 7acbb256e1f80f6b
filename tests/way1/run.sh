#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The way1 stage: the README's own lines for a build against a device root ("Against a device
# root" under "Deploying"), read from README.md and run as written, with Debian 12's armhf
# cross compiler against Debian 12 armhf packages unpacked as the root, under Debian's
# hardening flags with -Werror (dpkg-buildflags, in the environment as debhelper passes them).
# The same lines then meet two roots they must refuse at configure time, each with its
# message and no binary: one with libcrypto and its headers but no C library, and a Debian 11
# root, whose glibc 2.31 is older than this compiler's C++ runtime needs. Usage (as root,
# from the repository):
#   bash tests/way1/run.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source scripts/lib.sh
source tests/device/deployments.sh

ARCH=$(deployment_field "$WAY1_DEPLOYMENT" arch)
# The build of the README's lines is WORK/root/build, where the device stage looks for it.
WORK=${WAY1_BUILD%/root/build}
TRIPLET=$(arch_field "$ARCH" triplet)
NATIVE=$(dpkg --print-architecture)
# The roots are the device stage's: the one its way-1 deployment boots (the C library and
# libcrypto with their headers, and the C++ runtime, as a build system's staging directory
# holds them), and armhf-legacy's Debian 11 one; and the first's libcrypto alone.
NO_C_LIBRARY_PACKAGES="libssl3 libssl-dev"

# The shell lines of the README's first sh block after its "**Against a device root**"
# paragraph begins.
readme_lines() {
  awk '/^\*\*Against a device root\*\*/ { found = 1 }
       found && /^```sh$/ { inside = 1; next }
       inside && /^```$/ { exit }
       inside { print }' README.md
}

# unpack_arch_root DIR SUITE PACKAGE...: the packages of the architecture as a root.
unpack_arch_root() {
  local dir=$1 suite=$2 packages=() package
  shift 2
  for package in "$@"; do packages+=("$package:$ARCH"); done
  unpack_root "$dir" "$suite" "$NATIVE" "$ARCH" -- "${packages[@]}"
}

# run_readme NAME ROOT: the README's lines in WORK/NAME, beside a "fwdecrypt" that is this
# checkout, with STAGING_DIR the root and TARGET_DIR WORK/NAME/target; their output in
# WORK/NAME.log. The status is theirs.
run_readme() {
  local name=$1 root=$2 dir=$WORK/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s "$PWD" "$dir/fwdecrypt"
  readme_lines >"$dir/lines.sh"
  grep -q '^cmake ' "$dir/lines.sh" || {
    echo "way1: no cmake lines in the sh block after '**Against a device root**' in README.md" >&2
    return 1
  }
  local target
  target=$(realpath -m "$dir/target")
  (cd "$dir" && env STAGING_DIR="$(realpath "$root")" TARGET_DIR="$target" \
    CXXFLAGS="$(DEB_HOST_ARCH=$ARCH hardened_cxxflags)" LDFLAGS="$(DEB_HOST_ARCH=$ARCH hardened_ldflags)" \
    bash -e lines.sh) >"$WORK/$name.log" 2>&1
}

# The build against the root: it installs the device tool alone, built for the architecture
# on the root's C library.
check_build() {
  local name=root target=$WORK/root/target
  run_readme "$name" "$1" || {
    tail -n 40 "$WORK/$name.log"
    echo "way1: the README's lines failed against a Debian 12 $ARCH root" >&2
    return 1
  }
  grep -q "The C library, its start files and headers: the device root's" "$WORK/$name.log" || {
    echo "way1: configuring did not check the root's C library" >&2
    return 1
  }
  built_for "$ARCH" "$target/usr/sbin/fwdecrypt"
  local installed
  installed=$(cd "$target" && find . -type f | sort | paste -sd ' ')
  [ "$installed" = "./usr/sbin/fwdecrypt ./usr/share/doc/fwdecrypt/LICENSE ./usr/share/man/man8/fwdecrypt.8" ] || {
    echo "way1: the device component installed $installed" >&2
    return 1
  }
  # -Werror lets notes pass: GCC's notes on the ARM calling convention of GCC 7.1 (-Wpsabi).
  echo "way1: built with no warning ($(grep -c ' note: parameter passing' "$WORK/$name.log" || true)" \
    "-Wpsabi notes); installed $installed"
}

# check_refused NAME ROOT MESSAGE: the README's lines stop at configure time against ROOT with
# MESSAGE (CMake may break its lines at any space), and no binary is made.
check_refused() {
  local name=$1 root=$2 message=$3
  if run_readme "$name" "$root"; then
    echo "way1: the README's lines built against the $name root" >&2
    return 1
  fi
  local said
  said=$(tr -s ' \n' '  ' <"$WORK/$name.log")
  if ! grep -q "Configuring incomplete" <<<"$said" || ! grep -qF "$message" <<<"$said"; then
    tail -n 30 "$WORK/$name.log"
    echo "way1: against the $name root, no configure-time stop with '$message'" >&2
    return 1
  fi
  [ -z "$(find "$WORK/$name/build" -name fwdecrypt -type f)" ] || {
    echo "way1: a binary was made against the $name root" >&2
    return 1
  }
  echo "way1: $name root refused: $(grep -m1 -A1 'fwdecrypt: ' "$WORK/$name.log" | tr -s ' \n' '  ')"
}

main() {
  # The tree as it was built: the device stage boots this build only when it is its own.
  local state
  state=$(source_state)
  ensure_packages "g++-$TRIPLET" dpkg-dev
  mkdir -p "$WORK"
  local root old_root release old_release
  root=$(root_dir "$WAY1_DEPLOYMENT")
  release=$(deployment_release "$WAY1_DEPLOYMENT")
  old_root=$(root_dir armhf-legacy)
  old_release=$(deployment_release armhf-legacy)
  local no_c_library=$root-no-c-library
  # shellcheck disable=SC2086
  unpack_arch_root "$root" "$release" ${ROOT_PACKAGES[$WAY1_DEPLOYMENT]}
  # shellcheck disable=SC2086
  unpack_arch_root "$no_c_library" "$release" $NO_C_LIBRARY_PACKAGES
  # shellcheck disable=SC2086
  unpack_arch_root "$old_root" "$old_release" ${ROOT_PACKAGES[armhf-legacy]}
  phase "roots unpacked"
  check_build "$root"
  phase "the README's lines against the root"
  check_refused no-c-library "$no_c_library" "takes the C library from outside the device root"
  check_refused debian11 "$old_root" "does not link against the C library of the device root"
  phase "refused against the other two"
  echo "$state" >"$WAY1_BUILD/tested-source"
}

main "$@"
