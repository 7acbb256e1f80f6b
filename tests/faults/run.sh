#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Fault injection: every C library call the tools make may fail, and whatever fails, each
# command keeps its promise. For each scenario a counting run under the shim (shim.c) finds how
# often the tool makes each call; then one run per chosen K and errno fails the K-th call of
# one function, and the result is checked against what that command promises.
#
# usage: run.sh sample BUILD      a fixed selection: every function seen, K spread over its
#                                 range, every errno that fits it (the default suite's)
#        run.sh full BUILD        every K of every function (at most FAULT_K_LIMIT of them
#                                 per function, default 300: beyond that the first and last
#                                 third and a spread between), every errno that fits
#        run.sh one BUILD SCENARIO CALL K ERRNO   one injection, its output and verdict shown
#        run.sh self-test BUILD   each check objects to a result planted to break it
# Scenarios (FAULT_SCENARIOS, default all): device-d device-handoff encrypt decrypt verify
# create-new create-replace check fingerprint. The device's run always inside the end-to-end
# tests' sandbox (tests/e2e/sandbox.sh), as root. Work files under BUILD/faults
# (FAULT_WORK). The last lines sum up the violations by cause; any violation fails the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runner=$here/run.sh
mode=$1
build=$(cd "$2" && pwd -P)
shift 2
work=${FAULT_WORK:-$build/faults}
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
k_limit=${FAULT_K_LIMIT:-300}
all_scenarios=(device-d device-handoff encrypt decrypt verify create-new create-replace check
  fingerprint)
read -r -a scenarios <<<"${FAULT_SCENARIOS:-${all_scenarios[*]}}"

package=$build/fwdecrypt-package
keytool=$build/fwdecrypt-keytool
device=$build/fwdecrypt
shim=$work/shim.so
fixture=$work/fixture
# Where the commands write: the same for every run, so that their messages compare.
place=$work/place
# shellcheck source=tests/support/test_keys.sh
source "$here/../support/test_keys.sh"
key_hex=$TEST_KEY
iv_hex=$TEST_IV
other_key_hex=$TEST_OTHER_KEY

declare -A ERRNO_NUMBER=([EPERM]=1 [ENOENT]=2 [EINTR]=4 [EIO]=5 [EAGAIN]=11 [ENOMEM]=12
  [EACCES]=13 [EEXIST]=17 [EINVAL]=22 [ENOSPC]=28 [ENOSYS]=38 [EOPNOTSUPP]=95 [EDQUOT]=122)

# The errnos each call is failed with: those its callers may meet in the field.
declare -A ERRNOS=(
  [open]="EIO EACCES ENOENT" [openat]="EIO EACCES ENOENT" [fopen]="EIO EACCES ENOENT"
  [freopen]="EIO EACCES ENOENT" [opendir]="EIO EACCES ENOENT ENOMEM" [access]="EIO EACCES ENOENT"
  [read]="EIO EINTR" [pread]="EIO EINTR" [readdir]="EIO" [readlinkat]="EIO"
  [write]="EIO ENOSPC EDQUOT EINTR" [pwrite]="EIO ENOSPC EDQUOT EINTR"
  [fsync]="EIO ENOSPC EDQUOT" [syncfs]="EIO ENOSPC EDQUOT" [close]="EIO"
  [mmap]="ENOMEM" [munmap]="EIO ENOMEM" [ftruncate]="EIO EPERM"
  [fstat]="EIO" [fstatat]="EIO EACCES" [stat]="EIO EACCES" [lstat]="EIO EACCES"
  [statx]="EIO EACCES" [fdopendir]="ENOMEM" [closedir]="EIO"
  [rename]="EIO ENOSPC EDQUOT" [renameat]="EIO ENOSPC EDQUOT"
  [renameat2]="EIO ENOSPC EDQUOT EINVAL" [linkat]="EIO EEXIST ENOENT ENOSPC"
  [unlinkat]="EIO EACCES" [unlink]="EIO EACCES" [mkdirat]="EIO ENOSPC EDQUOT EACCES"
  [fchmod]="EIO EPERM" [fchmodat]="EIO EPERM" [fchown]="EIO EPERM" [futimens]="EIO EPERM"
  [utimensat]="EIO EPERM" [lseek]="EIO EINVAL" [fallocate]="EIO ENOSPC EOPNOTSUPP"
  [getrandom]="ENOSYS EINTR" [execl]="ENOENT EACCES ENOMEM" [system]="EAGAIN ENOMEM"
  [fork]="EAGAIN ENOMEM" [pthread_create]="EAGAIN" [malloc]="ENOMEM" [calloc]="ENOMEM"
  [realloc]="ENOMEM" [operator_new]="ENOMEM" [symlinkat]="EIO ENOSPC EDQUOT EACCES"
  [mkdtemp]="EIO ENOSPC EACCES" [mkostemp]="EIO ENOSPC EACCES"
  [realpath]="EIO ENOENT EACCES ENOMEM" [dup2]="EIO" [poll]="EINTR ENOMEM"
  [mkdir]="EIO ENOSPC EDQUOT EACCES" [rmdir]="EIO" [waitpid]="EINTR" [fclose]="EIO ENOSPC"
  [fgetxattr]="EIO EOPNOTSUPP" [flistxattr]="EIO EOPNOTSUPP"
  [fsetxattr]="EIO ENOSPC EDQUOT EPERM EOPNOTSUPP" [fremovexattr]="EIO EPERM")
# An interrupted read, write or wait is retried: the run must be the clean one.
retried() { [ "$2" = EINTR ] && [[ " read pread write pwrite poll waitpid " == *" $1 "* ]]; }
# A call that reads the command's input: a verdict of 0 after it failed was not earned.
reads_input() { [[ " read pread readdir mmap readlinkat " == *" $1 "* ]]; }

errno_text() { ERR=$1 perl -e '$! = $ENV{ERR}; print "$ENV{ERR}:$!"'; }

# "NAME COUNT" for each call counted in FILE; the header's count is the call that failed.
counts_of() {
  perl -e 'local $/; my $b = <STDIN>;
    for (my $i = 0; ($i + 1) * 32 <= length $b; $i++) {
      my ($n, $c) = unpack("Z24 Q", substr($b, $i * 32, 32));
      print "$n $c\n" if $n ne "";
    }' <"$1"
}

# A digest of a tree: names, types, modes, sizes, link targets and contents.
tree_digest() {
  [ -e "$1" ] || { echo absent; return; }
  (
    cd "$1"
    find . -printf '%p|%y|%m|%s|%l\n' | LC_ALL=C sort
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum
  ) | sha256sum | cut -c1-64
}

# ---- the fixture: a plaintext package, its encryption, key stores, the key's text ----------
make_fixture() {
  rm -rf "$work"
  mkdir -p "$fixture/src/setup/install" "$fixture/src/setup/bin" "$fixture/src/setup/lib/deep"
  gcc -std=gnu11 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$shim" "$here/shim.c" -ldl
  local src=$fixture/src
  printf '#!/bin/sh\necho check ran\n' >"$src/setup/check"
  printf '#!/bin/sh\necho patch ran\n' >"$src/setup/patch"
  chmod 0755 "$src/setup/check" "$src/setup/patch"
  echo 'plaintext entry' >"$src/setup/install/readme"
  echo 'release list' >"$src/setup/release-list"
  head -c 5000 /dev/urandom >"$src/setup/bin/tool"
  ln -s tool "$src/setup/bin/link"
  head -c 10000 /dev/urandom >"$src/setup/lib/deep/data"
  : >"$src/setup/empty"
  # 2.5 MiB: decrypted by the worker threads on two CPUs.
  head -c 2621440 /dev/urandom >"$src/flash.bin"
  printf '%s %s\n' "$key_hex" "$iv_hex" >"$fixture/key.txt"
  "$keytool" create "$fixture/store" <"$fixture/key.txt"
  printf '%s %s\n' "$other_key_hex" "$iv_hex" | "$keytool" create "$fixture/old-store"
  "$keytool" fingerprint "$fixture/store" >"$fixture/fingerprint"
  "$package" encrypt --key-store "$fixture/store" "$src" "$fixture/enc" >/dev/null
  make_device_fixture
}

# The device's package adds a ciphertext with a hole, which it allocates before the first
# write (fallocate); its plaintext is what openssl makes of it.
make_device_fixture() {
  cp -a "$fixture/src" "$fixture/device-src"
  cp -a "$fixture/enc" "$fixture/device-enc"
  local sparse=setup/lib/sparse
  head -c 65536 /dev/urandom | openssl enc -aes-256-cbc -K "$key_hex" -iv "$iv_hex" \
    -out "$fixture/device-enc/$sparse"
  fallocate --punch-hole --offset 16384 --length 16384 "$fixture/device-enc/$sparse"
  openssl enc -d -aes-256-cbc -K "$key_hex" -iv "$iv_hex" -in "$fixture/device-enc/$sparse" \
    -out "$fixture/device-src/$sparse"
}

# The device's files: those decrypted in place (all but the plaintext entries).
encrypted_files() {
  (cd "$fixture/device-enc" && find . -type f ! -path './setup/install/*' ! -path ./setup/release-list \
    -printf '%P\n' | LC_ALL=C sort)
}

# ---- one run -----------------------------------------------------------------------------
# scenario_command SCENARIO RUN: sets cmd (the command), exe (the executable that counts),
# stdin_file; prepares the run's directory.
scenario_command() {
  local run=$2
  stdin_file=/dev/null
  case $1 in
    device-d | device-handoff)
      rm -rf /mnt/ramdisk/* /mnt/ramdisk/.[!.]* 2>/dev/null || true
      cp -a "$fixture/device-enc/." /mnt/ramdisk/
      echo archive >/mnt/ramdisk/flash.pkg
      exe=$device
      cmd=("$device")
      [ "$1" = device-handoff ] || cmd+=(-d)
      ;;
    encrypt | decrypt)
      rm -rf "$place/o"
      mkdir -p "$place/o"
      exe=$package
      local input=$fixture/src
      [ "$1" = encrypt ] || input=$fixture/enc
      cmd=("$package" "$1" --key-store "$fixture/store" "$input" "$place/o/out")
      ;;
    verify)
      exe=$package
      cmd=("$package" verify --key-store "$fixture/store" "$fixture/enc")
      ;;
    check | fingerprint)
      exe=$keytool
      cmd=("$keytool" "$1" "$fixture/store")
      ;;
    create-new | create-replace)
      rm -rf "$place/k"
      mkdir -p "$place/k"
      [ "$1" = create-new ] || cp -p "$fixture/old-store" "$place/k/store"
      exe=$keytool
      stdin_file=$fixture/key.txt
      cmd=("$keytool" create "$place/k/store")
      ;;
  esac
}

# run_once SCENARIO RUN [CALL K ERRNO_NAME]: the run's status, stdout, stderr, counts, and
# "CALL K ERRNO_NAME FIRED" in RUN/injection (FIRED: 1 when the call was failed).
run_once() {
  local scenario=$1 run=$2 call=${3:-} k=${4:-} errno_name=${5:-}
  mkdir -p "$run"
  scenario_command "$scenario" "$run"
  head -c 4096 /dev/zero >"$run/counts"
  local inject=()
  [ -z "$call" ] || inject=(FAULT_CALL="$call" FAULT_K="$k" FAULT_ERRNO="${ERRNO_NUMBER[$errno_name]}")
  # Standard output is a pipe, as into the upgrade's log reader (the device probes it with
  # poll). A death by a signal is a result to check, not news for the log.
  local status
  set +e
  {
    (
      [[ $scenario != device-* ]] || cd /
      exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LD_PRELOAD="$shim" FAULT_COUNTS="$run/counts" \
        FAULT_EXE="$exe" "${inject[@]}" timeout 60 "${cmd[@]}" <"$stdin_file" 2>"$run/stderr"
    ) | cat >"$run/stdout"
    status=${PIPESTATUS[0]}
  } 2>/dev/null
  set -e
  echo "$status" >"$run/status"
  local fired=0
  [ -z "$call" ] || [ "$(counts_of "$run/counts" | awk '$1 == "fault" {print $2}')" = 0 ] || fired=1
  echo "${call:--} ${k:--} ${errno_name:--} $fired" >"$run/injection"
  snapshot "$scenario" "$run"
}

# What a check compares: the trees the command wrote, the world outside the device's ramdisk.
snapshot() {
  local scenario=$1 run=$2
  case $scenario in
    device-*)
      # Outside the ramdisk, and the package's entries the device must leave as they are.
      {
        ls -A /
        ls -A /mnt
        sha256sum "$device_store" /mnt/ramdisk/setup/install/readme /mnt/ramdisk/setup/release-list
        readlink /mnt/ramdisk/setup/bin/link
      } >"$run/outside" 2>&1
      local f
      for f in $(encrypted_files); do
        if cmp -s "/mnt/ramdisk/$f" "$fixture/device-src/$f"; then echo "plain $f"
        elif cmp -s "/mnt/ramdisk/$f" "$fixture/device-enc/$f"; then echo "cipher $f"
        else echo "other $f"; fi
      done >"$run/files"
      ;;
    encrypt | decrypt)
      ls -A "$place/o" >"$run/left"
      tree_digest "$place/o/out" >"$run/out_digest"
      ;;
    create-*)
      ls -A "$place/k" >"$run/left"
      if [ -f "$place/k/store" ]; then sha256sum <"$place/k/store" | cut -c1-64; else echo absent; fi \
        >"$run/store_digest"
      ;;
  esac
  case $scenario in
    encrypt) tree_digest "$fixture/src" >"$run/input_digest" ;;
    decrypt | verify) tree_digest "$fixture/enc" >"$run/input_digest" ;;
    check | fingerprint) sha256sum <"$fixture/store" | cut -c1-64 >"$run/input_digest" ;;
  esac
}

# ---- the promises ------------------------------------------------------------------------
# check_run SCENARIO RUN CLEAN: one line "CAUSE | detail" per promise RUN breaks; CLEAN is
# the clean run's directory.
check_run() {
  local scenario=$1 run=$2 clean=$3 status call k errno_name fired
  status=$(cat "$run/status")
  read -r call k errno_name fired <"$run/injection"
  if [ "$status" = 124 ]; then echo "hung | no end within 60 s"
  elif [ "$status" -gt 128 ] && [ "$status" != 255 ]; then
    echo "killed by signal $((status - 128)) | $(tail -n 1 "$run/stderr")"
  fi
  for f in input_digest outside; do
    [ ! -f "$clean/$f" ] || cmp -s "$run/$f" "$clean/$f" ||
      echo "changed what it must not | $f differs: $(diff "$clean/$f" "$run/$f" | grep '^[<>]' | head -n 3 | tr '\n' ' ')"
  done
  if [ "$fired" = 1 ] && retried "$call" "$errno_name"; then
    for f in status stdout stderr files out_digest store_digest left; do
      [ ! -f "$clean/$f" ] || cmp -s "$run/$f" "$clean/$f" ||
        echo "an interrupted call changed the result | $f differs from a clean run's"
    done
  fi
  case $scenario in
    device-*) check_device "$scenario" "$run" "$clean" ;;
    encrypt | decrypt) check_tree_out "$run" "$clean" ;;
    create-*) check_create "$scenario" "$run" "$clean" ;;
    *) check_report "$scenario" "$run" "$clean" ;;
  esac
}

# Lines that name PATH as not decrypted: its own failure, or the walk's for it or a directory
# above it.
named_as_failed() {
  local path=$1 output=$2
  grep -qxF "Decrypt fail $path" "$output" && return 0
  while [[ $path == /mnt/ramdisk/setup* ]]; do
    grep -qE "^(Unable to stat file: |Can't open |Read directory fail )$(printf '%s' "$path" |
      sed 's/[][\.*^$]/\\&/g')( \(|$)" "$output" && return 0
    path=${path%/*}
  done
  return 1
}

check_device() {
  local scenario=$1 run=$2 clean=$3 status call k errno_name fired
  status=$(cat "$run/status")
  read -r call k errno_name fired <"$run/injection"
  cat "$run/stdout" "$run/stderr" >"$run/all"
  cat "$clean/stdout" "$clean/stderr" >"$clean/all"
  local state f line states
  mapfile -t states <"$run/files"
  for line in "${states[@]}"; do
    read -r state f <<<"$line"
    case $state in
      other) echo "a file neither plaintext nor its ciphertext | $f" ;;
      cipher)
        # A refused key store or a failed start: nothing decrypted, status 255, a reason.
        if [ "$status" = 255 ] && ! grep -q '^plain' "$run/files" && [ -s "$run/stderr" ]; then :
        elif ! named_as_failed "/mnt/ramdisk/$f" "$run/all"; then
          echo "a file left as ciphertext without a word | $f"
        fi
        ;;
      plain)
        ! grep -qxF "Decrypt fail /mnt/ramdisk/$f" "$run/all" ||
          echo "a plaintext file named as failed | $f"
        ;;
    esac
  done
  # (A death by a signal is objected to once, as such.)
  if [ "$scenario" = device-d ] && [ "$status" != 0 ] && [ "$status" != 255 ] &&
    [ "$status" -le 128 ]; then
    echo "status neither 0 nor 255 with -d | status $status"
  fi
  if [ "$fired" = 1 ]; then
    local text
    text=$(errno_text "${ERRNO_NUMBER[$errno_name]}")
    # The handoff is the last execl of a clean run; the earlier ones start the preparation's
    # commands, whose failures the device ignores.
    if [ "$scenario" = device-handoff ] && [ "$call" = execl ] &&
      [ "$k" = "$(awk '$1 == "execl" {print $2}' "${clean%/*}/counts")" ] &&
      { [ "$status" != 127 ] || ! grep -qxF "Exec fail /bin/sh ($text)" "$run/all"; }; then
      echo "a failed exec without 127 and its line | status $status"
    fi
    # Every system-call failure line that a clean run does not print names the injected errno.
    grep -vxFf "$clean/all" "$run/all" | grep -E '\([0-9]+:[^)]*\)$' | grep -vF "($text)" |
      head -n 1 | sed 's/^/a failure line without the injected errno | /' || true
  fi
}

check_tree_out() {
  local run=$1 clean=$2 status
  status=$(cat "$run/status")
  case $status in
    0)
      cmp -s "$run/out_digest" "$clean/out_digest" || echo "status 0 with OUT not the clean one |"
      [ "$(cat "$run/left")" = out ] || echo "status 0 with more than OUT beside it | $(tr '\n' ' ' <"$run/left")"
      ;;
    1)
      [ -s "$run/stderr" ] || echo "status 1 without a reason on stderr |"
      [ ! -s "$run/left" ] || echo "status 1 with something left | $(tr '\n' ' ' <"$run/left")"
      ;;
    *) [ "$status" -gt 128 ] || echo "status neither 0 nor 1 | status $status" ;;
  esac
}

check_create() {
  local scenario=$1 run=$2 clean=$3 status store old
  status=$(cat "$run/status")
  store=$(cat "$run/store_digest")
  old=absent
  [ "$scenario" = create-new ] || old=$(sha256sum <"$fixture/old-store" | cut -c1-64)
  grep -qvxF store "$run/left" && echo "a temporary left | $(tr '\n' ' ' <"$run/left")"
  if [ "$status" = 0 ]; then
    [ "$store" = "$(cat "$clean/store_digest")" ] || echo "status 0 without the new store |"
  elif [ "$store" = "$(cat "$clean/store_digest")" ]; then
    [ "$status" = 1 ] && cat "$run/stdout" "$run/stderr" |
      grep -qxF "$place/k/store is the new key store; it may not survive a power loss" ||
      echo "failure with the new store in place, not said | status $status, $(tail -n 1 "$run/stderr")"
  elif [ "$store" != "$old" ]; then
    echo "failure with PATH neither absent nor the old store | status $status"
  fi
}

check_report() {
  local scenario=$1 run=$2 clean=$3 status call k errno_name fired
  status=$(cat "$run/status")
  read -r call k errno_name fired <"$run/injection"
  if grep -E 'key fingerprint' "$run/stdout" | grep -qvE 'key fingerprint [0-9a-f]{64}' ||
    { [ "$scenario" = fingerprint ] && [ "$status" = 0 ] && ! grep -qxE '[0-9a-f]{64}' "$run/stdout"; }; then
    echo "an empty fingerprint |"
  fi
  [ "$status" = 0 ] || return 0
  cmp -s "$run/stdout" "$clean/stdout" || echo "status 0 with output not the clean run's | $(head -c 160 "$run/stdout" | tr '\n' ' ')"
  if [ "$fired" = 1 ] && reads_input "$call" && [ "$errno_name" != EINTR ]; then
    echo "status 0 after a failed read |"
  fi
}

# ---- the plan -----------------------------------------------------------------------------
# plan SCENARIO_INDEX COUNTS_FILE: "CALL K ERRNO_NAME" lines.
plan() {
  local index=$1 name n
  while read -r name n; do
    if [ "$name" = fault ] || [ "$n" -eq 0 ]; then continue; fi
    local errnos
    read -r -a errnos <<<"${ERRNOS[$name]}"
    local m=${#errnos[@]} e j k
    if [ "$mode" = sample ]; then
      # One K per errno, spread over the range and shifted from scenario to scenario.
      for ((j = 0; j < m; j++)); do
        k=$((1 + (j * n / m + index * n * 37 / 100) % n))
        echo "$name $k ${errnos[$j]}"
      done
    else
      for k in $(k_values "$n"); do
        for e in "${errnos[@]}"; do echo "$name $k $e"; done
      done
    fi
  done <"$2"
}

k_values() {
  local n=$1 third=$((k_limit / 3)) i
  if [ "$n" -le "$k_limit" ]; then seq 1 "$n"; return; fi
  seq 1 "$third"
  for ((i = 1; i <= k_limit - 2 * third; i++)); do
    echo $((third + i * (n - 2 * third) / (k_limit - 2 * third + 1)))
  done
  seq $((n - third + 1)) "$n"
}

# ---- a scenario's sweep --------------------------------------------------------------------
# sweep SCENARIO INDEX [CALL K ERRNO]: the clean run, then each planned injection; violations
# appended to WORK/violations as "SCENARIO CALL K ERRNO CAUSE | detail".
sweep() {
  local scenario=$1 index=$2
  shift 2
  local dir=$work/runs/$scenario clean=$work/runs/$scenario/clean
  rm -rf "$dir"
  mkdir -p "$dir"
  run_once "$scenario" "$clean"
  local broken
  broken=$(check_run "$scenario" "$clean" "$clean")
  if [ "$(cat "$clean/status")" != 0 ] || [ -n "$broken" ]; then
    echo "$scenario - - - the clean run fails | status $(cat "$clean/status"), $broken $(head -c 300 "$clean/stderr")" >>"$work/violations"
    return
  fi
  local injections
  counts_of "$clean/counts" >"$dir/counts"
  if [ $# -gt 0 ]; then
    injections="$*"
  else
    injections=$(plan "$index" "$dir/counts")
  fi
  local call k errno_name run=$dir/run total=0
  while read -r call k errno_name; do
    [ -n "$call" ] || continue
    run_once "$scenario" "$run" "$call" "$k" "$errno_name"
    total=$((total + 1))
    check_run "$scenario" "$run" "$clean" | sed "s/^/$scenario $call $k $errno_name /" >>"$work/violations"
    if [ $# -gt 0 ]; then show_run "$run"; fi
  done <<<"$injections"
  echo "$scenario $total" >>"$work/totals"
}

show_run() {
  echo "--- status $(cat "$1/status"); injection (call K errno fired): $(cat "$1/injection")"
  echo "--- stdout"; cat "$1/stdout"
  echo "--- stderr"; cat "$1/stderr"
  [ ! -f "$1/files" ] || { echo "--- device files"; cat "$1/files"; }
  [ ! -f "$1/left" ] || { echo "--- left in the output directory"; cat "$1/left"; }
}

# The device scenarios run in the sandbox: a fresh tmpfs ramdisk, /etc and /usr/bin overlaid,
# the key store laid over /etc, /usr/bin/verify_pkg present (so the flash image has no trailer).
device_store=
sandboxed() {
  local scenario=$1
  shift
  local box=$work/sandbox-$scenario key_store
  key_store=$(sed -n 's/^FWDECRYPT_KEY_STORE:[A-Z]*=//p' "$build/CMakeCache.txt")
  rm -rf "$box"
  mkdir -p "$box/ramdisk" "$box/usr_bin" "$box/etc/$(dirname "${key_store#/etc/}")"
  cp -p "$fixture/store" "$box/etc/${key_store#/etc/}"
  printf '#!/bin/sh\nexit 0\n' >"$box/usr_bin/verify_pkg"
  chmod 0755 "$box/usr_bin/verify_pkg"
  local inside
  inside=$(printf '%q ' env FAULT_WORK="$work" FAULT_K_LIMIT="$k_limit" bash "$runner" inner \
    "$build" "$mode" "$key_store" "$scenario" "$@")
  printf 'inside=%q\n' "$inside" >"$box/scenario"
  unshare --mount --pid --fork --mount-proc bash "$here/../e2e/sandbox.sh" "$box" \
    >"$box/sandbox.log" 2>&1 || {
    echo "$scenario - - - the sandbox failed | $(tail -n 3 "$box/sandbox.log" | tr '\n' ' ')" >>"$work/violations"
  }
}

scenario_index() {
  local i
  for i in "${!all_scenarios[@]}"; do
    [ "${all_scenarios[$i]}" != "$1" ] || { echo "$i"; return; }
  done
  echo "no scenario $1: the scenarios are ${all_scenarios[*]}" >&2
  return 2
}

# The device's scenarios need the sandbox's namespaces (root). Without them they are skipped
# with a word, and under CI=true that fails the run, as the end-to-end tests do.
sandbox_available() {
  if unshare --mount --pid --fork --mount-proc sh -c 'mount -t tmpfs probe /mnt' 2>/dev/null; then
    return 0
  fi
  echo "=== the device's scenarios skipped: no mount and PID namespaces (root needed)"
  [ "${CI:-}" != true ] || echo "- - - - the sandbox is unavailable under CI=true |" >>"$work/violations"
  return 1
}

run_scenario() {
  local scenario=$1 index=$2
  shift 2
  if [[ $scenario == device-* ]]; then sandboxed "$scenario" "$index" "$@"
  else sweep "$scenario" "$index" "$@"; fi
}

# "N violations", then one line per cause: how many, the scenarios, calls, errnos and Ks.
summary() {
  local total=0
  [ ! -f "$work/totals" ] || total=$(awk '{t += $2} END {print t + 0}' "$work/totals")
  local violations=0
  [ ! -s "$work/violations" ] || violations=$(cut -d'|' -f1 "$work/violations" | awk '{print $1, $2, $3, $4}' | sort -u | wc -l)
  echo "=== fault injection ($mode): $total injections over ${scenarios[*]}; $violations broke a promise"
  [ -s "$work/violations" ] || return 0
  echo "=== by cause (scenario call errno: cause, injections, Ks):"
  awk '{
      head = $0; sub(/ [|].*$/, "", head); split(head, w, " ");
      cause = w[5]; for (i = 6; i in w; i++) cause = cause " " w[i];
      key = w[1] " " w[2] " " w[4] ": " cause;
      if (!((key, w[3]) in seen)) { seen[key, w[3]] = 1; n[key]++; if (n[key] <= 6) ks[key] = ks[key] " " w[3] }
    } END { for (key in n) printf "%s (%d; K%s%s)\n", key, n[key], ks[key], (n[key] > 6 ? " ..." : "") }' \
    "$work/violations" | LC_ALL=C sort
  echo "=== details in $work/violations; rerun one: bash $runner one $build SCENARIO CALL K ERRNO"
  return 1
}

# The whole run is one function, read before it starts, and the line that runs it exits: the
# script may change meanwhile.
main() {
  case $mode in
    inner)
      # Inside the sandbox: MODE KEY_STORE SCENARIO INDEX [CALL K ERRNO]
      mode=$1 device_store=$2
      shift 2
      if [ "$mode" = self-test ]; then
        # shellcheck source=tests/faults/self_test.sh
      source "$here/self_test.sh"
        self_test_device "$1"
      else
        sweep "$@"
      fi
      ;;
    sample | full)
      make_fixture
      # A scenario's place in the whole list seeds its sample, whichever are run.
      for scenario in "${scenarios[@]}"; do
        if [[ $scenario == device-* ]] && ! sandbox_available; then continue; fi
        run_scenario "$scenario" "$(scenario_index "$scenario")"
      done
      summary
      ;;
    one)
      [ $# -eq 4 ] || { echo "usage: run.sh one BUILD SCENARIO CALL K ERRNO" >&2; exit 2; }
      make_fixture
      scenarios=("$1")
      run_scenario "$1" "$(scenario_index "$1")" "$2 $3 $4"
      [[ $1 != device-* ]] || show_run "$work/runs/$1/run"
      [ ! -s "$work/violations" ] || cat "$work/violations"
      summary
      ;;
    self-test)
      make_fixture
      # shellcheck source=tests/faults/self_test.sh
      source "$here/self_test.sh"
      self_test_all
      ;;
    *)
      echo "usage: run.sh sample|full|self-test BUILD, or run.sh one BUILD SCENARIO CALL K ERRNO" >&2
      exit 2
      ;;
  esac
}
main "$@"; exit
