#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The scripts' own checks, each called on a planted bad input that it must refuse (and, where
# that shows the refusal is the check's, a good one it must pass): a check that can never fail,
# by a condition that never holds or a status lost to `local`, fails here. The inputs are made
# here, with bash and binutils only: ARM executables as small ELF files that hold nothing but
# their attributes. Usage: bash tests/scripts/checks_test.sh (ctest runs it).
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/libcrypto.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The definitions of the named functions in FILE, a script that does its work when sourced.
functions_of() {
  local file=$1 name
  shift
  for name in "$@"; do
    sed -n "/^$name() {/,/^}/p" "$file"
  done
}

# Runs COMMAND... as the scripts run it, with errexit; its status in $status, its standard
# error in $work/err.
run_check() {
  (
    set -e
    "$@"
  ) >"$work/out" 2>"$work/err"
  status=$?
}

# expect_refusal CASE TEXT COMMAND...: COMMAND fails, and says TEXT (if any) on standard error.
expect_refusal() {
  local name=$1 text=$2
  shift 2
  run_check "$@"
  if [ "$status" -eq 0 ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$work/err"; }; then
    echo "FAIL $name: status $status, expected a refusal saying: $text"
    sed 's/^/  stderr: /' "$work/err"
    failed=1
  else
    echo "ok   $name"
  fi
}

# expect_pass CASE COMMAND...: COMMAND succeeds.
expect_pass() {
  local name=$1
  shift
  run_check "$@"
  if [ "$status" -ne 0 ]; then
    echo "FAIL $name: status $status"
    sed 's/^/  stderr: /' "$work/err"
    failed=1
  else
    echo "ok   $name"
  fi
}

# le SIZE VALUE: VALUE as SIZE little-endian bytes, as printf escapes.
le() {
  local i out=
  for ((i = 0; i < $1; i++)); do out+=$(printf '\\x%02x' $((($2 >> (8 * i)) & 255))); done
  printf '%s' "$out"
}

# arm_object FILE CPU FLOAT: a relocatable ARM ELF file that holds only its attributes:
# Tag_CPU_arch CPU (readelf's number: 4 is v5TE, 10 is v7) and, where FLOAT is hard,
# floating-point arguments in VFP registers.
arm_object() {
  local file=$1 cpu=$2 float=$3
  local attributes tags=2
  attributes="\\x06$(le 1 "$cpu")"
  [ "$float" != hard ] || {
    attributes+='\x1c\x01'
    tags=4
  }
  local file_part=$((1 + 4 + tags))
  local vendor=$((4 + 6 + file_part))
  local size=$((1 + vendor))
  local names_at=$((52 + size)) names_size=27
  local headers_at=$(((names_at + names_size + 3) / 4 * 4))
  {
    # ELF header: 32-bit, little-endian, relocatable, ARM (40), EABI 5, three sections.
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    printf '%b' "$(le 2 1)$(le 2 40)$(le 4 1)$(le 4 0)$(le 4 0)$(le 4 "$headers_at")"
    printf '%b' "$(le 4 0x05000000)$(le 2 52)$(le 2 0)$(le 2 0)$(le 2 40)$(le 2 3)$(le 2 2)"
    # .ARM.attributes: format A, the "aeabi" vendor, the file's tags.
    printf '%b' "A$(le 4 "$vendor")aeabi\\x00\\x01$(le 4 "$file_part")$attributes"
    printf '\x00.ARM.attributes\x00.shstrtab\x00'
    head -c $((headers_at - names_at - names_size)) /dev/zero
    head -c 40 /dev/zero
    printf '%b' "$(le 4 1)$(le 4 0x70000003)$(le 4 0)$(le 4 0)$(le 4 52)$(le 4 "$size")"
    printf '%b' "$(le 4 0)$(le 4 0)$(le 4 1)$(le 4 0)"
    printf '%b' "$(le 4 17)$(le 4 3)$(le 4 0)$(le 4 0)$(le 4 "$names_at")$(le 4 "$names_size")"
    printf '%b' "$(le 4 0)$(le 4 0)$(le 4 1)$(le 4 0)"
  } >"$file"
}

# --- scripts/libcrypto.sh: a library for ARMv5TE reaches no 64-bit atomics. The architecture's
# nm is this machine's, which reads any ELF file.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexec nm "$@"\n' >"$work/bin/$(arch_field armel triplet)-nm"
chmod 755 "$work/bin/$(arch_field armel triplet)-nm"
printf 'call __atomic_fetch_add_8\n' | as -o "$work/atomics.o"
printf 'ret\n' | as -o "$work/plain.o"
ar rc "$work/atomics.a" "$work/atomics.o"
ar rc "$work/plain.a" "$work/plain.o"
echo "not an archive" >"$work/unreadable.a"
PATH=$work/bin:$PATH expect_refusal "libcrypto_check: atomics in an armel library" \
  "$work/atomics.a needs atomics from libatomic" libcrypto_check armel "$work/atomics.a"
PATH=$work/bin:$PATH expect_refusal "libcrypto_check: nm fails" \
  "could not list the symbols of $work/unreadable.a" libcrypto_check armel "$work/unreadable.a"
PATH=$work/bin:$PATH expect_pass "libcrypto_check: an armel library without atomics" \
  libcrypto_check armel "$work/plain.a"

# --- scripts/release.sh: every packed executable, bin/* as well as sbin/*, carries the
# architecture's attributes.
eval "$(functions_of scripts/release.sh check_executables build_static release_architecture)"
mkdir -p "$work/build/stripped" "$work/root/sbin" "$work/root/bin"
arm_object "$work/root/sbin/fwdecrypt" 10 hard
arm_object "$work/root/bin/fwdecrypt-keytool" 10 hard
arm_object "$work/root/bin/fwdecrypt-package" 4 soft
cp "$work"/root/sbin/* "$work"/root/bin/* "$work/build/stripped/"
expect_refusal "check_executables: a packed bin/ executable for another processor" \
  "$work/root/bin/fwdecrypt-package is not v7" \
  check_executables "$work/build" "$work/root" armhf 1.0

# --- scripts/release.sh: the release records the tree it built only once the suite and the
# checks of what it packed have passed; the device stage trusts that record. Everything
# release_architecture calls but the record is a stand-in here.
# shellcheck disable=SC2317  # the stand-ins are called by release_architecture
release_state() {
  local suite=$1 checks=$2
  ensure_architecture() { :; }
  libcrypto_build() { :; }
  libcrypto_cmake_args() { :; }
  build_fwdecrypt() { mkdir -p "$1"; }
  run_suite() { [ "$suite" = pass ]; }
  cache_value() { echo 1.0; }
  pack() {
    mkdir -p "$(dirname "$4")" "$work/packed/root/sbin" "$work/packed/root/bin"
    touch "$work/packed/root/sbin/fwdecrypt" "$work/packed/root/bin/fwdecrypt-package"
    echo archive >"$4"
    echo "$work/packed/root"
  }
  check_executables() { [ "$checks" = pass ]; }
  source_state() { echo "the tree's state"; }
  mktemp() { command mktemp -d "$work/again.XXXXXX"; }
  cd "$work" && rm -rf build-release dist && release_architecture amd64
}
expect_refusal "release_architecture: the suite fails" "" release_state fail pass
[ ! -e "$work/build-release/amd64/tested-source" ] || {
  echo "FAIL release_architecture: tested-source written though the suite failed"
  failed=1
}
expect_refusal "release_architecture: a check of the packed files fails" "" release_state pass fail
[ ! -e "$work/build-release/amd64/tested-source" ] || {
  echo "FAIL release_architecture: tested-source written though the checks failed"
  failed=1
}
expect_pass "release_architecture: all pass" release_state pass pass
[ "$(cat "$work/build-release/amd64/tested-source" 2>/dev/null)" = "the tree's state" ] || {
  echo "FAIL release_architecture: no tested-source after a passing release"
  failed=1
}

# --- tests/device/run.sh: a deployment's executable for another processor fails the stage.
eval "$(functions_of tests/device/run.sh report_attributes)"
mkdir -p "$work/deployment"
# shellcheck disable=SC2317  # called by report_attributes
deployment_field() { echo armel; }
# shellcheck disable=SC2317  # called by report_attributes
deployment_build() { echo "$work/deployment"; }
arm_object "$work/deployment/fwdecrypt" 10 hard
expect_refusal "report_attributes: an armv7 hard-float build for armel" \
  "$work/deployment/fwdecrypt is not v5TE" report_attributes armel
arm_object "$work/deployment/fwdecrypt" 4 soft
expect_pass "report_attributes: an ARMv5TE soft-float build for armel" report_attributes armel

exit "$failed"
