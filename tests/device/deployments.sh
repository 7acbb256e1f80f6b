# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# The device stage's deployments (sourced after scripts/lib.sh, tests/device/board.sh,
# tests/device/packages.sh and scripts/libcrypto.sh; the stage and the board benchmark use
# it): how each is built, which board boots it and what its root file system holds.

WORK="build-device"
# The engineers' tools that make the boards' packages: set by prepare_host_tools.
HOST_TOOLS=
FIXTURES=$WORK/fixtures
# shellcheck disable=SC2034  # for run.sh and the board benchmark, which source this file
BOARD_MEMORY_MIB=256
# shellcheck disable=SC2034  # as BOARD_MEMORY_MIB
BOARD_CPUS=2
# shellcheck disable=SC2034  # as BOARD_MEMORY_MIB
time_limit=${BOARD_TIME_LIMIT:-900}

# The deployments, in the order the stage takes them by default; one a line, fields
# separated by '|':
#   deployment  its name
#   arch        the architecture of its build, and of its board's BusyBox (the architecture
#               table, scripts/lib/architectures.sh)
#   release     the Debian release of its board's kernel and BusyBox, and of its root:
#               "host" for this machine's
#   linking     static (the release's very files, build-release/ARCH/stripped, which the
#               release stage has run the whole suite on) or dynamic (the device's shared
#               libraries)
#   libraries   where a dynamic build's libraries come from: "multiarch" (this machine's
#               packages of the architecture) or "root" (a device root, CMAKE_SYSROOT)
#   engine      the libcrypto engine directory holding afalg.so for the kernel crypto
#               scenario, or "-" for none
#   about       what it is
# shellcheck disable=SC2034  # read by name by table_field (scripts/lib/common.sh)
DEPLOYMENT_TABLE='
armhf-static  | armhf | host     | static  | -         | -           | the static release build
armhf-dynamic | armhf | host     | dynamic | root      | engines-3   | way 1 of the README as built by the way1 stage (hardened) against a Debian 12 armhf root, with its libcrypto, C++ runtime and glibc
arm64-static  | arm64 | host     | static  | -         | -           | the static release build
armhf-legacy  | armhf | bullseye | dynamic | root      | engines-1.1 | a device of the libcrypto 1.1 era: Debian 11 GCC 10 against a Debian 11 root (glibc 2.31, libcrypto 1.1.1), on Debian 11 kernel and BusyBox
armel         | armel | host     | dynamic | root      | engines-3   | ARMv5TE soft float: Debian 12 armel compiler against an armel root, on the armhf board kernel with armel BusyBox
armel-static  | armel | host     | static  | -         | -           | the static release build for ARMv5TE soft float, on the armhf board kernel with armel BusyBox
'
# shellcheck disable=SC2034  # read by name by table_field (scripts/lib/common.sh)
DEPLOYMENT_FIELDS=(deployment arch release linking libraries engine about)

# A device root's packages (of the deployment's architecture) for the deployments built
# against one, and the SDK's packages (of this machine's architecture) and compiler (in the
# SDK) where the root's release needs its own compiler: Debian 12's GCC 12 cannot link
# against Debian 11's glibc 2.31.
declare -gA ROOT_PACKAGES=(
  [armhf-dynamic]="libc6 libc6-dev linux-libc-dev libssl3 libssl-dev libstdc++6 libgcc-s1"
  [armhf-legacy]="libc6 libc6-dev linux-libc-dev libssl1.1 libssl-dev libstdc++6 libgcc-s1"
  [armel]="libc6 libc6-dev linux-libc-dev libssl3 libssl-dev libstdc++6 libgcc-s1 libatomic1"
)
declare -gA SDK_PACKAGES=(
  [armhf-legacy]="g++-10-arm-linux-gnueabihf gcc-10-arm-linux-gnueabihf cpp-10-arm-linux-gnueabihf
                  libgcc-10-dev-armhf-cross libstdc++-10-dev-armhf-cross libstdc++6-armhf-cross
                  libgcc-s1-armhf-cross"
)
declare -gA SDK_COMPILER=([armhf-legacy]=usr/bin/arm-linux-gnueabihf-g++-10)

# deployment_field DEPLOYMENT FIELD: the field of the deployment's line.
deployment_field() { table_field DEPLOYMENT "$@"; }

# The Debian release name of a deployment's board and root.
deployment_release() {
  local release
  release=$(deployment_field "$1" release)
  [ "$release" != host ] || release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "$release"
}

# The board a deployment boots: boards of one architecture and release are shared.
board_dir() { echo "$WORK/board-$(deployment_field "$1" arch)-$(deployment_release "$1")"; }

root_dir() { echo "$DEVICE_CACHE/root-$(deployment_release "$1")-$(deployment_field "$1" arch)"; }
sdk_dir() { echo "$DEVICE_CACHE/sdk-$(deployment_release "$1")-$(deployment_field "$1" arch)"; }

# What this machine needs for a deployment: the board's emulator and tools, and the
# architecture's compiler (or, for an SDK's, the architecture's binutils).
ensure_deployment() {
  ensure_board "$(deployment_field "$1" arch)"
}

# Unpacks a deployment's device root and SDK, where it has them (again only when a package
# changed). The SDK's compiler uses this machine's binutils of the architecture: the
# release's own need their shared libraries installed.
prepare_root() {
  local deployment=$1 arch release
  [ -n "${ROOT_PACKAGES[$deployment]:-}" ] || return 0
  arch=$(deployment_field "$deployment" arch)
  release=$(deployment_release "$deployment")
  local packages=() package native
  native=$(dpkg --print-architecture)
  for package in ${ROOT_PACKAGES[$deployment]}; do packages+=("$package:$arch"); done
  unpack_root "$(root_dir "$deployment")" "$release" "$native" "$arch" -- "${packages[@]}"
  [ -n "${SDK_PACKAGES[$deployment]:-}" ] || return 0
  local sdk triplet
  sdk=$(sdk_dir "$deployment")
  triplet=$(arch_field "$arch" triplet)
  # shellcheck disable=SC2086
  unpack_root "$sdk" "$release" "$native" "$arch" -- ${SDK_PACKAGES[$deployment]}
  mkdir -p "$sdk/usr/$triplet"
  ln -sfn "/usr/$triplet/bin" "$sdk/usr/$triplet/bin"
}

# What the device stage's builds (build_fwdecrypt --log) start from: the suite runs elsewhere.
DEVICE_BUILD=(--no-warn-unused-cli -DFWDECRYPT_TESTS=OFF)

# The cmake arguments of a deployment's build.
deployment_cmake_args() {
  local deployment=$1 arch
  arch=$(deployment_field "$deployment" arch)
  toolchain_arg "$arch"
  [ "$(deployment_field "$deployment" linking)" = dynamic ] || echo -DFWDECRYPT_STATIC=ON
  [ "$(deployment_field "$deployment" libraries)" = root ] || return 0
  echo "-DCMAKE_SYSROOT=$(realpath -m "$(root_dir "$deployment")")"
  [ -z "${SDK_COMPILER[$deployment]:-}" ] ||
    echo "-DCMAKE_CXX_COMPILER=$(realpath -m "$(sdk_dir "$deployment")/${SDK_COMPILER[$deployment]}")"
}

# Where a static deployment's release build lies (scripts/release.sh leaves it in place).
release_build() { echo "build-release/$(deployment_field "$1" arch)"; }

# Whether a release build DIR holds stripped files that the release made here from this very
# tree and ran the whole suite on.
release_is_current() {
  local state
  state=$(source_state)
  [ -n "$state" ] && [ -f "$1/stripped/fwdecrypt" ] && [ "$(cat "$1/tested-source" 2>/dev/null)" = "$state" ]
}

# The deployment that boots the way1 stage's build of the README's lines, and that build.
WAY1_DEPLOYMENT="armhf-dynamic"
WAY1_BUILD="build-way1/root/build"

# The build a deployment boots: a static one boots the release's files where the release
# has been made here from this tree, the way-1 deployment the way1 stage's build where that
# stage passed here on this tree; otherwise each its own.
deployment_build() {
  local release
  release=$(release_build "$1")
  if [ "$(deployment_field "$1" linking)" = static ] && release_is_current "$release"; then
    echo "$release"
  elif [ "$1" = "$WAY1_DEPLOYMENT" ] && [ -f "$WAY1_BUILD/fwdecrypt" ] &&
    [ -n "$(source_state)" ] && [ "$(cat "$WAY1_BUILD/tested-source" 2>/dev/null)" = "$(source_state)" ]; then
    echo "$WAY1_BUILD"
  else
    echo "$WORK/$1"
  fi
}

build_deployment() {
  local deployment=$1 args=() arch
  arch=$(deployment_field "$deployment" arch)
  if [ "$(deployment_build "$deployment")" = "$WAY1_BUILD" ]; then
    echo "$deployment: the way1 stage's build of the README's lines, $WAY1_BUILD"
    return 0
  fi
  if [ "$(deployment_field "$deployment" linking)" = static ]; then
    if [ "$(deployment_build "$deployment")" != "$WORK/$deployment" ]; then
      echo "$deployment: the release's files, $(release_build "$deployment")/stripped"
      return 0
    fi
    # Run alone, the stage has no release build of this tree: one of its own, on the release's
    # libcrypto.
    echo "$deployment: no release build of this tree here; a static build on the release's libcrypto"
    libcrypto_build "$arch"
    mapfile -t args < <(libcrypto_cmake_args "$arch")
  fi
  mapfile -t -O ${#args[@]} args < <(deployment_cmake_args "$deployment")
  build_fwdecrypt --log "$WORK/$deployment" "${DEVICE_BUILD[@]}" "${args[@]}" -- fwdecrypt
}

# The packages are made by the files engineers get, the release's own host tools, where the
# release has been made here from this tree; else by a build of their own.
prepare_host_tools() {
  local release
  release=build-release/$(dpkg --print-architecture)
  if release_is_current "$release"; then
    HOST_TOOLS=$release/stripped
    echo "host tools: the release's files, $HOST_TOOLS"
    return 0
  fi
  HOST_TOOLS=$WORK/host
  build_fwdecrypt --log "$HOST_TOOLS" "${DEVICE_BUILD[@]}" -- fwdecrypt-keytool fwdecrypt-package
}

# A build against a device root needs no symbol version newer than the root's C library,
# C++ runtime and libcrypto provide.
check_symbol_versions() {
  local deployment=$1 exe root triplet
  exe=$(deployment_build "$deployment")/fwdecrypt
  [ "$(deployment_field "$deployment" libraries)" = root ] || return 0
  root=$(root_dir "$deployment")
  triplet=$(arch_field "$(deployment_field "$deployment" arch)" triplet)
  local needed version provided missing=()
  needed=$(readelf -VW "$exe" | sed -n 's/.*Name: \([A-Z][A-Za-z_]*_[0-9][0-9._a-z]*\)  *Flags.*/\1/p' | sort -u)
  provided=$(for lib in "$root"/lib/"$triplet"/lib*.so.* "$root"/usr/lib/"$triplet"/lib*.so.*; do
    [ -f "$lib" ] && readelf -VW "$lib" 2>/dev/null | sed -n 's/.*Name: \([A-Z][A-Za-z_]*_[0-9][0-9._a-z]*\)$/\1/p'
  done | sort -u)
  for version in $needed; do
    grep -qx "$version" <<<"$provided" || missing+=("$version")
  done
  echo "$deployment: needs $(tr '\n' ' ' <<<"$needed")"
  [ ${#missing[@]} -eq 0 ] || {
    echo "$deployment: needs symbol versions its root does not provide: ${missing[*]}" >&2
    return 1
  }
}

# The board's scenarios: one file each, tests/device/scenarios/NAME.sh, that defines
# scenario_NAME for the board's BusyBox sh (after tests/device/board/common.sh) and holds the
# lines the host reads:
#   #@ package PACKAGE [MAKER TRAILER FLASH_BYTES [FAILING...]]
#                    the package it runs on; one of the scenarios that use a package says how
#                    it is made (packages.sh's "package")
#   #@ only FIELD    only on the deployments whose FIELD in the table is not "-"
#   #@ check CHECK   a check it must pass (common.sh's are every scenario's)
SCENARIOS=tests/device/scenarios

scenario_names() {
  local file
  for file in "$SCENARIOS"/*.sh; do
    file=${file##*/}
    echo "${file%.sh}"
  done
}

# scenario_lines KIND FILE...: the files' "#@ KIND" lines, without that.
scenario_lines() {
  local kind=$1
  shift
  sed -n "s/^#@ $kind //p" "$@"
}

# The checks a scenario must pass.
scenario_checks() { scenario_lines check tests/device/board/common.sh "$SCENARIOS/$1.sh"; }

# The scenarios a deployment's board runs, each with its package ("SCENARIO PACKAGE").
plan_of() {
  local scenario field package
  for scenario in $(scenario_names); do
    field=$(scenario_lines only "$SCENARIOS/$scenario.sh")
    [ -z "$field" ] || [ "$(deployment_field "$1" "$field")" != - ] || continue
    package=$(scenario_lines package "$SCENARIOS/$scenario.sh")
    echo "$scenario ${package%% *}"
  done
}

phase_start=$SECONDS
phase() {
  echo "--- $1: $((SECONDS - phase_start))s"
  phase_start=$SECONDS
}

# The file of a shared library in the deployment's libraries: this machine's multiarch
# directory, or the root's library directories.
library_file() {
  local name=$1 source=$2 triplet=$3 dir
  for dir in "$source/lib/$triplet" "$source/usr/lib/$triplet"; do
    [ -e "$dir/$name" ] && {
      echo "$dir/$name"
      return 0
    }
  done
  echo "no $name in $source/lib/$triplet or $source/usr/lib/$triplet" >&2
  return 1
}

# The shared libraries an executable needs, with their own, and its loader, copied from
# SOURCE (the multiarch packages: "", or a device root) into the board as a firmware build
# system would.
copy_shared_libraries() {
  local exe=$1 root=$2 triplet=$3 source=$4
  local libdir=$root/lib/$triplet queue=("$exe") file name
  mkdir -p "$libdir"
  local loader
  loader=$(readelf -lW "$exe" | sed -n 's/.*program interpreter: \(.*\)]/\1/p')
  [ -z "$loader" ] || [ -e "$root$loader" ] || cp -L "$source$loader" "$root$loader"
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for name in $(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$libdir/$name" ] && continue
      cp -L "$(library_file "$name" "$source" "$triplet")" "$libdir/$name"
      queue+=("$libdir/$name")
    done
  done
}

# The board's file system for one deployment: BusyBox, the tool, the stand-ins under the
# deployment's names with the services' init scripts, the key store, the packages'
# expectations and the plan.
make_deployment_root() {
  local deployment=$1 root=$2 build arch linking engine
  build=$(deployment_build "$deployment")
  arch=$(deployment_field "$deployment" arch)
  linking=$(deployment_field "$deployment" linking)
  engine=$(deployment_field "$deployment" engine)
  local triplet source=""
  triplet=$(arch_field "$arch" triplet)
  [ "$(deployment_field "$deployment" libraries)" != root ] || source=$(root_dir "$deployment")
  local modules=(drivers/virtio/virtio_mmio.ko drivers/block/virtio_blk.ko)
  if [ "$engine" != - ]; then
    # AES and CBC where the kernel has them as modules (Debian 11's), then the socket API.
    local module
    for module in lib/crypto/libaes.ko crypto/aes_generic.ko crypto/cbc.ko; do
      [ ! -f "$BOARD_MODULES/$module" ] || modules+=("$module")
    done
    modules+=(crypto/af_alg.ko crypto/algif_skcipher.ko)
  fi
  make_board_root "$root" "${modules[@]}"
  if [ -f "$build/stripped/fwdecrypt" ]; then
    cp "$build/stripped/fwdecrypt" "$root/usr/sbin/fwdecrypt"
  else
    "$triplet-strip" -o "$root/usr/sbin/fwdecrypt" "$build/fwdecrypt"
  fi
  if [ "$linking" = dynamic ]; then
    copy_shared_libraries "$root/usr/sbin/fwdecrypt" "$root" "$triplet" "$source"
  fi
  if [ "$engine" != - ]; then
    mkdir -p "$root/usr/lib/$triplet/$engine" "$root/etc/ssl"
    cp "$source/usr/lib/$triplet/$engine/afalg.so" "$root/usr/lib/$triplet/$engine/"
    copy_shared_libraries "$root/usr/lib/$triplet/$engine/afalg.so" "$root" "$triplet" "$source"
    cp tests/device/board/afalg.cnf "$root/etc/ssl/afalg.cnf"
  fi
  "$triplet-gcc" -static -Os -s -o "$root/board/standin" tests/device/board/standin.c
  local daemon services frontends name
  daemon=$(cache_value "$build" FWDECRYPT_EVENT_DAEMON)
  services=$(cache_value "$build" FWDECRYPT_SERVICES)
  frontends=$(cache_value "$build" FWDECRYPT_FRONTENDS)
  for name in $daemon ${services//;/ } ${frontends//;/ }; do
    ln "$root/board/standin" "$root/usr/sbin/$name"
  done
  for name in ${services//;/ }; do
    cp tests/device/board/service "$root/etc/init.d/$name"
  done
  cat >"$root/board/names" <<NAMES
DAEMON="$daemon"
SERVICES="${services//;/ }"
FRONTENDS="${frontends//;/ }"
KEY_STORE="$(cache_value "$build" FWDECRYPT_KEY_STORE)"
NAMES
  printf '#!/bin/sh\nexit 0\n' >"$root/board/verify_pkg"
  chmod 0755 "$root/board/verify_pkg"
  echo "the caller's standard input" >"$root/board/stdin-of-the-caller"
  cat tests/device/board/common.sh "$SCENARIOS"/*.sh >"$root/board/scenarios.sh"
  cp "$FIXTURES/keystore" "$FIXTURES/index" "$root/board/"
  cp -r "$FIXTURES/expect" "$root/board/packages"
  plan_of "$deployment" >"$root/board/plan"
}
