#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Board figures (as root): the static fwdecrypt on the device stage's emulated boards (armhf:
# qemu-system-arm -M virt -cpu cortex-a15; arm64: qemu-system-aarch64 -M virt -cpu
# cortex-a53; 2 CPUs, 256 MiB), a 32 MiB flash image, all CPUs against one (taskset), the
# whole run against the decryption alone (bench/device_decryption on the board), ROUNDS
# rounds in turn (default 3). These are emulator speeds under TCG on this machine, not a
# device's.
#   bash bench/board_bench.sh [ROUNDS]
# FWDECRYPT_BOARD_BENCH_BUILDS="NAME=DIR ..." times instead the decryption alone on the armhf
# board's 2 CPUs by the device_decryption of each static armhf build DIR (made with
# FWDECRYPT_BENCH, e.g. on two libcrypto builds), the builds taking turns, against the first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source tests/device/board.sh
source tests/device/packages.sh
source scripts/libcrypto.sh
source tests/device/deployments.sh

rounds=${1:-3}
BENCH_FIXTURES=$WORK/bench-fixtures

# Boots DEPLOYMENT's board on ROOT (made by make_deployment_root, the benchmark's files
# added) with PLAN; fails unless every run ended and matched.
boot_bench() {
  local deployment=$1 root=$2 plan=$3 log=$4 arch
  arch=$(deployment_field "$deployment" arch)
  cp bench/board/bench_scenarios.sh "$root/board/extra.sh"
  echo "$plan" >"$root/board/plan"
  make_initramfs "$root" "$root.cpio"
  local status=0
  boot_board "$arch" "$BOARD_CPUS" "$BOARD_MEMORY_MIB" "$root.cpio" "$FIXTURES/disk.img" \
    "$time_limit" "$log" || status=$?
  if ! grep -qx '@@ DONE' "$log" || grep -q '^@@ RESULT [^ ]* [^ ]* fail' "$log" ||
    grep '^@@ BENCH' "$log" | grep -qv ' status [07]$'; then
    tail -n 40 "$log"
    echo "$deployment: the benchmark board failed (qemu status $status)" >&2
    return 1
  fi
}

# Median and minimum of the numbers on standard input.
median_min() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%6.2f s  %6.2f s", m, v[1] }'
}

bench_board() {
  local deployment=$1 arch
  arch=$(deployment_field "$deployment" arch)
  use_board "$(board_dir "$deployment")"
  local root=$WORK/bench-root-$deployment log=$WORK/bench-console-$deployment.log
  make_deployment_root "$deployment" "$root"
  local triplet
  triplet=$(arch_field "$arch" triplet)
  "$triplet-strip" -o "$root/usr/bin/device_decryption" "$WORK/bench-$deployment/device_decryption"
  echo "ROUNDS=$rounds" >"$root/board/bench_settings"
  boot_bench "$deployment" "$root" "bench bench" "$log"
  echo "$deployment  $BOARD_VERSIONS"
  local kind cpus
  for kind in whole decryption; do
    for cpus in 2 1; do
      printf '  %-10s %s CPU%s  median, min: %s\n' "$kind" "$cpus" "$([ "$cpus" = 1 ] && echo ' ' || echo s)" \
        "$(bench_times "$log" "$kind" "$cpus" | median_min)"
    done
  done
  for kind in whole decryption; do
    printf '  %-10s 2 CPUs against 1: %s times as fast by median\n' "$kind" \
      "$(ratio "$(bench_times "$log" "$kind" 1 | median_min)" "$(bench_times "$log" "$kind" 2 | median_min)")"
  done
}

bench_times() { sed -n "s/^@@ BENCH $2 $3 \([0-9.]*\) .*/\1/p" "$1"; }

# The first figure (a median) of one "median, min" pair over that of another.
ratio() { awk -v a="${1%% s*}" -v b="${2%% s*}" 'BEGIN { printf "%.2f", a / b }'; }
# The same of the second figures (the minima).
minimum_ratio() { ratio "${1#*s  }" "${2#*s  }"; }

# The decryption stage alone, linked as the deployment's tool is: on the release's libcrypto.
build_decryption_stage() {
  local deployment=$1 arch args
  arch=$(deployment_field "$deployment" arch)
  libcrypto_build "$arch"
  mapfile -t args < <(libcrypto_cmake_args "$arch")
  mapfile -t -O ${#args[@]} args < <(deployment_cmake_args "$deployment")
  build_fwdecrypt --log "$WORK/bench-$deployment" "${DEVICE_BUILD[@]}" "${args[@]}" \
    -DFWDECRYPT_BENCH=ON -- device_decryption
}

# The armhf board, each build's device_decryption in turn (FWDECRYPT_BOARD_BENCH_BUILDS).
bench_builds() {
  local deployment=armhf-static root=$WORK/bench-root-builds log=$WORK/bench-console-builds.log
  use_board "$(board_dir "$deployment")"
  make_deployment_root "$deployment" "$root"
  local build names=() name first
  for build in $FWDECRYPT_BOARD_BENCH_BUILDS; do
    name=${build%%=*}
    arm-linux-gnueabihf-strip -o "$root/usr/bin/device_decryption-$name" "${build#*=}/device_decryption"
    names+=("$name")
  done
  printf 'ROUNDS=%s\nBUILDS="%s"\n' "$rounds" "${names[*]}" >"$root/board/bench_settings"
  boot_bench "$deployment" "$root" "builds bench" "$log"
  echo "$deployment  $BOARD_VERSIONS"
  echo "decryption alone, 2 CPUs, $rounds rounds, the builds in turn:"
  for name in "${names[@]}"; do
    printf '  %-24s median, min: %s\n' "$name" "$(bench_times "$log" "$name" 2 | median_min)"
  done
  first=${names[0]}
  for name in "${names[@]:1}"; do
    printf '  %s against %s: %s times as fast by median, %s by minimum\n' "$name" "$first" \
      "$(ratio "$(bench_times "$log" "$first" 2 | median_min)" "$(bench_times "$log" "$name" 2 | median_min)")" \
      "$(minimum_ratio "$(bench_times "$log" "$first" 2 | median_min)" "$(bench_times "$log" "$name" 2 | median_min)")"
  done
}

main_bench() {
  local deployments=(armhf-static arm64-static) deployment arch
  [ -z "${FWDECRYPT_BOARD_BENCH_BUILDS:-}" ] || deployments=(armhf-static)
  ensure_packages "${FWDECRYPT_PACKAGES[@]}"
  for deployment in "${deployments[@]}"; do
    arch=$(deployment_field "$deployment" arch)
    ensure_deployment "$deployment"
    prepare_board "$arch" "$(board_dir "$deployment")"
    build_deployment "$deployment"
    [ -n "${FWDECRYPT_BOARD_BENCH_BUILDS:-}" ] || build_decryption_stage "$deployment"
  done
  prepare_host_tools
  FIXTURES=$BENCH_FIXTURES
  start_fixtures
  package bench openssl no $((32 * 1048576))
  echo "32 MiB flash image, $rounds rounds; emulated boards (QEMU TCG on $(nproc) host cores), not device speeds"
  if [ -n "${FWDECRYPT_BOARD_BENCH_BUILDS:-}" ]; then
    bench_builds
    return
  fi
  echo "whole: fwdecrypt (preparation, decryption, handoff); decryption: device_decryption (the stage alone)"
  for deployment in "${deployments[@]}"; do bench_board "$deployment"; done
}

main_bench
