#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The device stage: the whole upgrade step on emulated ARM boards with a real Linux kernel
# (Debian's) and a BusyBox userland, for each deployment of DEPLOYMENT_TABLE
# (tests/device/deployments.sh; the boards are the architecture table's), each board running
# the scenarios of tests/device/scenarios/. Each board has 2 CPUs and 256 MiB of RAM. The
# packages are made here, by fwdecrypt-package and by the openssl command line, and reach the
# board as cpio archives on a raw virtio disk. The tool runs only inside the boards. Usage (as
# root, from the repository; by default every deployment of the table):
#   bash tests/device/run.sh [DEPLOYMENT...]
# BOARD_TIME_LIMIT (seconds, default 900) bounds each boot; BOARD_JOBS boards (default:
# FWDECRYPT_JOBS, else one per processor) boot at a time.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source scripts/lib.sh
source tests/device/board.sh
source tests/device/packages.sh
source scripts/libcrypto.sh
source tests/device/deployments.sh

# Every planned check passed, every scenario ended and the board said it was done; else
# the console's tail and what was missing.
judge_console() {
  local deployment=$1 log=$2 plan=$3
  local failures=()
  grep -q 'Kernel panic' "$log" && failures+=("kernel panic")
  grep -qx '@@ DONE' "$log" || failures+=("no '@@ DONE' line: the board did not finish")
  local scenario package check
  while read -r scenario package; do
    grep -qx "@@ END $scenario" "$log" || failures+=("$scenario did not end")
    while read -r check; do
      if ! grep -qx "@@ RESULT $scenario $check pass" "$log"; then
        failures+=("$scenario $check: $(grep "^@@ RESULT $scenario $check " "$log" || echo missing)")
      fi
    done < <(scenario_checks "$scenario")
  done <"$plan"
  grep -E '^@@ (INFO|STDOUT|STDERR)|^@@ RESULT [^ ]* [^ ]* fail' "$log" | sed "s/^@@ /$deployment: /" || true
  echo "$deployment: $(grep -c '^@@ RESULT .* pass' "$log") checks passed"
  if [ ${#failures[@]} -gt 0 ]; then
    echo "--- $deployment: console tail ($log)"
    tail -n 60 "$log"
    local failure
    for failure in "${failures[@]}"; do echo "$deployment: FAILED $failure"; done
    return 1
  fi
}

# The deployment's executable carries its architecture's processor and floating-point
# attributes, and says which; a build for another processor fails the stage before any board
# boots.
report_attributes() {
  local deployment=$1 attributes
  attributes=$(attributes_fit "$(deployment_field "$deployment" arch)" \
    "$(deployment_build "$deployment")/fwdecrypt") || return
  echo "$deployment: $attributes"
}

main() {
  local deployments=("$@")
  [ ${#deployments[@]} -gt 0 ] || mapfile -t deployments < <(table_keys DEPLOYMENT)
  ensure_packages "${FWDECRYPT_PACKAGES[@]}"
  local deployment
  for deployment in "${deployments[@]}"; do ensure_deployment "$deployment"; done
  phase "packages installed"
  mkdir -p "$WORK"
  local board prepared=" "
  for deployment in "${deployments[@]}"; do
    board=$(board_dir "$deployment")
    [[ $prepared == *" $board "* ]] && continue
    prepare_board "$(deployment_field "$deployment" arch)" "$board" "$(deployment_release "$deployment")"
    echo "board ${board#"$WORK"/board-}: $BOARD_VERSIONS"
    prepared+="$board "
  done
  for deployment in "${deployments[@]}"; do prepare_root "$deployment"; done
  phase "kernel, busybox, root and SDK packages fetched and unpacked ($DEVICE_CACHE)"
  prepare_host_tools
  phase "host tools"
  for deployment in "${deployments[@]}"; do
    build_deployment "$deployment"
    check_symbol_versions "$deployment"
    report_attributes "$deployment"
    phase "build $deployment"
  done
  make_packages
  phase "packages made ($(du -m "$FIXTURES/disk.img" | cut -f1) MiB disk)"
  boot_boards "${deployments[@]}"
}

# One deployment's board: its root and initramfs, the boot, the judged console and the time
# it took.
run_board() {
  local deployment=$1 arch start=$SECONDS
  arch=$(deployment_field "$deployment" arch)
  use_board "$(board_dir "$deployment")"
  local root=$WORK/root-$deployment log=$WORK/console-$deployment.log
  make_deployment_root "$deployment" "$root"
  make_initramfs "$root" "$WORK/initramfs-$deployment.cpio"
  echo "board $deployment: $BOARD_VERSIONS"
  local status=0
  boot_board "$arch" "$BOARD_CPUS" "$BOARD_MEMORY_MIB" "$WORK/initramfs-$deployment.cpio" \
    "$FIXTURES/disk.img" "$time_limit" "$log" || status=$?
  [ "$status" != 124 ] || echo "$deployment: the board did not finish within ${time_limit}s"
  status=0
  judge_console "$deployment" "$log" "$root/board/plan" || status=1
  echo "--- board $deployment: $((SECONDS - start))s"
  return $status
}

# The boards boot BOARD_JOBS at a time (default: the build's jobs, one per processor): a board
# alone leaves about a quarter of its two processors idle, and a machine with more processors
# than a board has boots several at once. Each board's lines are shown together, in the
# table's order, once it is done; the stage fails when any board failed.
boot_boards() {
  local deployments=("$@") board_jobs=${BOARD_JOBS:-$(build_jobs)} pids=() i failed=0
  for i in "${!deployments[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$board_jobs" ]; do wait -n || true; done
    run_board "${deployments[$i]}" >"$WORK/board-${deployments[$i]}.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!deployments[@]}"; do
    wait "${pids[$i]}" || failed=1
    cat "$WORK/board-${deployments[$i]}.out"
  done
  phase "boards"
  return $failed
}

main "$@"
