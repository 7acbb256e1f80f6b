#!/bin/bash
# The device stage: the whole upgrade step on emulated ARM boards with a real Linux kernel
# (Debian's) and a BusyBox userland, for each deployment:
#   armhf-static    the static release build on qemu-system-arm -M virt -cpu cortex-a15
#   armhf-dynamic   the shared build with libcrypto, the C++ runtime and glibc from the
#                   multiarch packages, on the same board; also the afalg engine scenario
#   arm64-static    the static release build on qemu-system-aarch64 -M virt -cpu cortex-a53
# Each board has 2 CPUs and 256 MiB of RAM. The packages are made here, by fwdecrypt-package
# and by the openssl command line, and reach the board as cpio archives on a raw virtio disk.
# The tool runs only inside the boards. Usage (as root, from the repository):
#   bash tests/device/run.sh [DEPLOYMENT...]
# BOARD_TIME_LIMIT (seconds, default 900) bounds each boot.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source scripts/lib.sh
source tests/device/board.sh
source tests/device/packages.sh

WORK="build-device"
HOST_TOOLS=$WORK/host
FIXTURES=$WORK/fixtures
BOARD_MEMORY_MIB=256
BOARD_CPUS=2
time_limit=${BOARD_TIME_LIMIT:-900}

# The scenarios and the package each runs on; the crypto engine only where a configuration
# is read.
plan_of() {
  cat <<'PLAN'
whole whole
onvif onvif
decrypt_only decrypt-only
failing_files failing-files
refused_key_store refused-key-store
short_of_memory short-of-memory
threads_all_cpus threads
threads_one_cpu threads
PLAN
  [ "$1" != armhf-dynamic ] || echo "kernel_crypto threads"
}

phase_start=$SECONDS
phase() {
  echo "--- $1: $((SECONDS - phase_start))s"
  phase_start=$SECONDS
}

build() {
  local dir=$1 target=$2
  shift 2
  cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFWDECRYPT_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "$target" >"$dir.log" 2>&1 || {
    tail -n 40 "$dir.log"
    return 1
  }
}

build_deployment() {
  local deployment=$1 arch=${1%%-*} flags=()
  [ "${deployment#*-}" = dynamic ] || flags=(-DFWDECRYPT_STATIC=ON)
  build "$WORK/$deployment" fwdecrypt "-DCMAKE_TOOLCHAIN_FILE=cmake/$arch-toolchain.cmake" "${flags[@]}"
}

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# The shared libraries an executable needs, with their own, and its loader, copied from the
# multiarch packages into the board as a firmware build system would.
copy_shared_libraries() {
  local exe=$1 root=$2 triplet=$3
  local libdir=$root/lib/$triplet queue=("$exe") file name
  mkdir -p "$libdir"
  local loader
  loader=$(readelf -lW "$exe" | sed -n 's/.*program interpreter: \(.*\)]/\1/p')
  [ -z "$loader" ] || cp -L "$loader" "$root$loader"
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for name in $(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$libdir/$name" ] && continue
      cp -L "/usr/lib/$triplet/$name" "$libdir/$name"
      queue+=("$libdir/$name")
    done
  done
}

# The board's file system for one deployment: BusyBox, the tool, the stand-ins under the
# deployment's names with the services' init scripts, the key store, the packages'
# expectations and the plan.
make_deployment_root() {
  local deployment=$1 root=$2 arch=${1%%-*} build=$WORK/$1
  local triplet
  triplet=$(board_triplet "$arch")
  local modules=(drivers/virtio/virtio_mmio.ko drivers/block/virtio_blk.ko)
  [ "${deployment#*-}" != dynamic ] || modules+=(crypto/af_alg.ko crypto/algif_skcipher.ko)
  make_board_root "$root" "${modules[@]}"
  "$triplet-strip" -o "$root/usr/sbin/fwdecrypt" "$build/fwdecrypt"
  if [ "${deployment#*-}" = dynamic ]; then
    copy_shared_libraries "$root/usr/sbin/fwdecrypt" "$root" "$triplet"
    mkdir -p "$root/usr/lib/$triplet/engines-3" "$root/etc/ssl"
    cp "/usr/lib/$triplet/engines-3/afalg.so" "$root/usr/lib/$triplet/engines-3/"
    copy_shared_libraries "$root/usr/lib/$triplet/engines-3/afalg.so" "$root" "$triplet"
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
  cp tests/device/board/scenarios.sh "$root/board/"
  cp "$FIXTURES/keystore" "$FIXTURES/index" "$root/board/"
  cp -r "$FIXTURES/expect" "$root/board/packages"
  plan_of "$deployment" >"$root/board/plan"
}

# Every planned check passed, every scenario ended and the board said it was done; else
# the console's tail and what was missing.
judge_console() {
  local deployment=$1 log=$2 plan=$3 expected=tests/device/expected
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
    done < <(sed -n "s/^\($scenario\|every\) //p" "$expected")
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

main() {
  local deployments=("$@")
  [ ${#deployments[@]} -gt 0 ] || deployments=(armhf-static armhf-dynamic arm64-static)
  ensure_packages "${FWDECRYPT_PACKAGES[@]}"
  local deployment arch
  for deployment in "${deployments[@]}"; do ensure_board "${deployment%%-*}"; done
  phase "packages installed"
  mkdir -p "$WORK"
  for arch in $(printf '%s\n' "${deployments[@]%%-*}" | sort -u); do
    prepare_board "$arch" "$WORK/board-$arch"
    echo "board $arch: $BOARD_VERSIONS"
  done
  phase "kernel and busybox packages fetched and unpacked ($DEVICE_CACHE)"
  build "$HOST_TOOLS" fwdecrypt-keytool
  build "$HOST_TOOLS" fwdecrypt-package
  phase "host tools built"
  for deployment in "${deployments[@]}"; do build_deployment "$deployment"; done
  phase "device builds"
  make_packages
  phase "packages made ($(du -m "$FIXTURES/disk.img" | cut -f1) MiB disk)"
  local failed=0
  for deployment in "${deployments[@]}"; do
    arch=${deployment%%-*}
    use_board "$WORK/board-$arch"
    local root=$WORK/root-$deployment log=$WORK/console-$deployment.log
    make_deployment_root "$deployment" "$root"
    make_initramfs "$root" "$WORK/initramfs-$deployment.cpio"
    echo "board $deployment: $BOARD_VERSIONS"
    local status=0
    boot_board "$arch" "$BOARD_CPUS" "$BOARD_MEMORY_MIB" "$WORK/initramfs-$deployment.cpio" \
      "$FIXTURES/disk.img" "$time_limit" "$log" || status=$?
    [ "$status" != 124 ] || echo "$deployment: the board did not finish within ${time_limit}s"
    judge_console "$deployment" "$log" "$root/board/plan" || failed=1
    phase "board $deployment"
  done
  return $failed
}

# Sourced by the board benchmark for its parts.
[ "${BASH_SOURCE[0]}" != "$0" ] || main "$@"
