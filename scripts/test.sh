#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite. Installs what is missing (Debian 12, as root), then runs each stage of
# STAGES below and says how long it took. With stage names as arguments only those run; the
# name of any multiarch architecture of the architecture table (scripts/lib/architectures.sh)
# is a cross stage (armhf, arm64), which no run without arguments takes: the release stage runs
# the same suite on each such architecture's static build, and the device stage boots the
# shared armhf build. The first command that fails fails its stage and the script;
# the last line names the stages that passed. The end-to-end tests need root (mount and PID
# namespaces); without it they are reported as skipped, and under CI=true they fail.
# FWDECRYPT_JOBS (default: the number of processors) is how many jobs each build and test
# run starts.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# The stages, in the order a run without arguments takes them, and what each does.
STAGES=(
  native       # g++ build with Debian's hardening flags and -Werror; unit tests (GoogleTest),
               # end-to-end tests, deployment-name checks, via ctest; the scripts' own tests
               # (tests/scripts)
  way1         # tests/way1/run.sh: the README's lines for a build against a device root, run
               # as written on a Debian 12 armhf root, hardened with -Werror; and refused, with
               # their messages, on a root without a C library and on a Debian 11 root
  recipes      # tests/recipes/run.sh: what the Buildroot and Yocto recipes of contrib/ pass to
               # CMake, replayed against a Debian armhf root with an install into a DESTDIR
               # each; the Debian packages of debian/ built (nocheck) and checked by lintian
  libcrypto11  # the same suite against libcrypto 1.1.1: Debian 11's libssl-dev and libssl1.1
               # (amd64), downloaded and unpacked into the device stage's cache, never installed
  sanitize     # the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
  tsan         # the same suite built with ThreadSanitizer (the tool's own runs in the sandbox
               # too)
  fuzz         # libFuzzer (clang) on the key store reader and key builder, and on the
               # decryptor, side by side, FUZZ_SECONDS each (default 30); any finding fails
  release      # scripts/release.sh: libcrypto built from OpenSSL's source once per
               # architecture, then static builds for the architectures it releases, each
               # running the whole suite on the stripped executables it packs (ARM under qemu,
               # armel's on an ARMv5TE processor); amd64's rebuilt elsewhere on the same
               # libcrypto to prove its archive reproducible (FWDECRYPT_REPRODUCE: which)
  device       # tests/device/run.sh: the whole upgrade step of each of its deployments on an
               # emulated ARM board (qemu-system, Debian's kernel, BusyBox)
)
# Taken only when named: faults, the whole fault-injection sweep (tests/faults/run.sh full) on
# the native build; the native stage runs its fixed sample.

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${STAGES[@]}")
fuzz_seconds=${FUZZ_SECONDS:-30}

# The flags are given to CMake, not through the environment, so that an existing build
# directory takes them too.
build_native() {
  build_fwdecrypt build "-DCMAKE_CXX_FLAGS=$(hardened_cxxflags)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(hardened_ldflags)"
}

stage_native() {
  build_native
  run_suite build
  bash tests/scripts/run.sh
  fault_sample build
}

# The fault runner's self-test, then its sample: every function the tools call failed at a few
# K spread over its range, with every errno that fits it (tests/faults/run.sh).
fault_sample() {
  FAULT_WORK=$1/faults-self-test bash tests/faults/run.sh self-test "$1" >"$1/faults-self-test.log" ||
    {
      grep -v '^ok: ' "$1/faults-self-test.log"
      return 1
    }
  FAULT_WORK=$1/faults-sample bash tests/faults/run.sh sample "$1"
}

# Every K of every function (up to FAULT_K_LIMIT a function, tests/faults/run.sh) in every
# scenario, on the native stage's build; the last lines sum up the violations by cause.
stage_faults() {
  build_native
  FAULT_WORK=build/faults-full bash tests/faults/run.sh full build
}

stage_way1() {
  bash tests/way1/run.sh
}

# The tools and tests built against the unpacked 1.1.1 (its library is found through the
# build's run path) and run as the native stage's. Its multiarch opensslconf.h comes first.
stage_libcrypto11() {
  local root=$DEVICE_CACHE/root-bullseye-amd64 triplet
  triplet=$(arch_field amd64 triplet)
  local libdir=usr/lib/$triplet
  unpack_root "$root" bullseye amd64 -- libssl-dev:amd64 libssl1.1:amd64
  build_fwdecrypt build-libcrypto11 "${SUITE_BUILD[@]}" "-DOPENSSL_INCLUDE_DIR=$root/usr/include" \
    "-DOPENSSL_CRYPTO_LIBRARY=$root/$libdir/libcrypto.so" \
    "-DCMAKE_CXX_FLAGS=-isystem $root/usr/include/$triplet"
  ldd build-libcrypto11/fwdecrypt | grep -q "libcrypto.so.1.1 => $root/$libdir/"
  run_suite build-libcrypto11
}

stage_sanitize() {
  build_fwdecrypt build-sanitize "${SUITE_BUILD[@]}" -DFWDECRYPT_SANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-sanitize
}

# halt_on_error: a data race fails the test that shows it, in the tool's own runs too (the
# sandbox hands the sanitizers' option variables to the tool).
stage_tsan() {
  build_fwdecrypt build-tsan "${SUITE_BUILD[@]}" -DFWDECRYPT_TSAN=ON
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_suite build-tsan
}

# A cross stage: the build for a multiarch architecture, its executables checked to be the
# architecture's, and the same suite under its qemu-user.
cross_stage() {
  local arch=$1 cmake_args
  ensure_architecture "$arch" cmake_args
  build_fwdecrypt "build-$arch" "${SUITE_BUILD[@]}" "${cmake_args[@]}"
  built_for "$arch" "build-$arch/fwdecrypt"
  run_suite "build-$arch"
}

# Seeds: a real key store, under the tests' key as the decryptor target's, and plaintexts that
# target encrypts before the run.
make_fuzz_seeds() {
  source tests/support/test_keys.sh
  local corpus=$1
  mkdir -p "$corpus/key_store" "$corpus/file_decryptor"
  printf '%s %s\n' "$TEST_KEY" "$TEST_IV" |
    build-fuzz/fwdecrypt-keytool create "$corpus/key_store/provisioned"
  printf '\001a short plaintext' >"$corpus/file_decryptor/plain"
  printf '\003flash image plaintext, trailer rule applies' >"$corpus/file_decryptor/flash"
  printf '\007flash image plaintext, verifier present' >"$corpus/file_decryptor/verifier"
  printf '\011sixteen bytes!!!' >"$corpus/file_decryptor/cut"
}

# One target's run, its log in ARTIFACTS/TARGET.log. Run in the background, it becomes the
# fuzzer (exec), so that the stage can stop it by its process number.
fuzz_target() {
  local target=$1 corpus=$2 artifacts=$3
  mkdir -p "$corpus/$target.found"
  export TMPDIR=$PWD/build-fuzz/tmp
  exec "build-fuzz/${target}_fuzz" -max_total_time="$fuzz_seconds" -max_len=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$corpus/$target.found" "$corpus/$target" 2>"$artifacts/$target.log"
}

# The targets run side by side: libFuzzer keeps to one core, and each still gets its time.
stage_fuzz() {
  ensure_packages "${FUZZ_PACKAGES[@]}"
  # The fuzz targets, and the keytool for the seeds: nothing else of the build is run here.
  CC=clang CXX=clang++ build_fwdecrypt build-fuzz -DFWDECRYPT_FUZZ=ON -DFWDECRYPT_TESTS=OFF \
    -- key_store_fuzz file_decryptor_fuzz fwdecrypt-keytool
  local corpus=build-fuzz/corpus artifacts=build-fuzz/artifacts
  rm -rf "$corpus" "$artifacts" build-fuzz/tmp
  mkdir -p "$artifacts" build-fuzz/tmp
  make_fuzz_seeds "$corpus"
  local targets=(key_store file_decryptor) pids=() target i failed=0
  echo "fuzzing ${targets[*]} for ${fuzz_seconds}s each, side by side"
  # A stage that is stopped stops its fuzzers, which would otherwise run on for their time.
  trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
  for target in "${targets[@]}"; do
    fuzz_target "$target" "$corpus" "$artifacts" &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if ! wait "${pids[$i]}"; then
      tail -n 60 "$artifacts/$target.log" || true
      echo "fuzz target $target found a failure; inputs in $artifacts"
      failed=1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$artifacts/$target.log" | sed "s/^/$target: /" || true
  done
  return $failed
}

stage_recipes() {
  bash tests/recipes/run.sh
}

# Every archive's suite runs; one is built a second time to prove the packing reproducible
# (scripts/release.sh alone rebuilds each), which pays for the way1 and recipes stages.
stage_release() {
  FWDECRYPT_REPRODUCE=${FWDECRYPT_REPRODUCE:-amd64} bash scripts/release.sh
}

stage_device() {
  bash tests/device/run.sh
}

ensure_packages "${FWDECRYPT_PACKAGES[@]}"

# Each stage runs in a subshell with errexit of its own: the first command that fails in it,
# or in a helper it calls, fails the stage whatever this shell's options are. Its status is
# read from $? with errexit off out here, because under `if`, `!`, `&&` or `||` bash would
# ignore errexit inside the stage and a failed build could go on to a passing run.
set +e
passed=()
for stage in "${stages[@]}"; do
  echo "=== stage $stage"
  start=$SECONDS
  (
    set -euo pipefail
    if declare -F "stage_$stage" >/dev/null; then
      "stage_$stage"
    elif [ "$(arch_field "$stage" libraries 2>/dev/null)" = multiarch ]; then
      cross_stage "$stage"
    else
      echo "no stage $stage: the stages are ${STAGES[*]}, faults, and the cross stages" \
        "$(table_keys ARCHITECTURE libraries multiarch | paste -sd ' ')" >&2
      exit 2
    fi
  )
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "=== stage $stage FAILED (status $status); passed before it: ${passed[*]:-none}"
    exit "$status"
  fi
  passed+=("$stage ($((SECONDS - start))s)")
  echo "=== stage $stage done in $((SECONDS - start))s"
done
echo "=== passed: ${passed[*]}"
