#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Speed and memory of the in-place decryption, measured in the end-to-end tests' sandbox
# (tests/e2e/sandbox.sh: private mount and PID namespaces, a 1 GiB tmpfs ramdisk, overlays on
# /etc, where the key store goes, and /usr/bin). Prints figures; checks nothing. As root:
#   bash bench/bench.sh [ROUNDS]   (default 5)
# Whole runs are timed with hyperfine in ROUNDS short calls of 3 runs per command, the
# commands taking turns, each run on a fresh ciphertext laid by --prepare.
# FWDECRYPT_BENCH_TOOLS="NAME=PATH ..." measures only those builds of fwdecrypt (x86, e.g. static
# builds on two libcrypto builds), side by side, against the first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

if [ "${1:-}" != --inside ]; then
  ensure_packages "${FWDECRYPT_PACKAGES[@]}" hyperfine valgrind
  ensure_multiarch armhf
  build_fwdecrypt build -DFWDECRYPT_BENCH=ON >/dev/null
  [ -n "${FWDECRYPT_BENCH_TOOLS:-}" ] ||
    build_fwdecrypt build-armhf "$(toolchain_arg armhf)" -DFWDECRYPT_BENCH=ON >/dev/null
  work=$(mktemp -d /tmp/fwdecrypt-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/ramdisk"
  printf 'ramdisk_size=1g\ninside=%q\n' "bash $PWD/bench/bench.sh --inside ${1:-5}" >"$work/scenario"
  unshare --mount --pid --fork --mount-proc bash tests/e2e/sandbox.sh "$work"
  exit
fi
rounds=$2
tool=$PWD/build/fwdecrypt
arm_tool=$PWD/build-armhf/fwdecrypt
keytool=$PWD/build/fwdecrypt-keytool
key_store=$(cache_value build FWDECRYPT_KEY_STORE)
stack_size=$(build/thread_stack)
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

mkdir -p /mnt/scratch
mount -t tmpfs -o size=4g bench-scratch /mnt/scratch
mkdir -p "$(dirname "$key_store")"
printf '%s %s\n' "$key" "$iv" | "$keytool" create "$key_store"
flash=/mnt/ramdisk/flash.bin
samples=/mnt/scratch/samples

# A ciphertext of SIZE MiB of random plaintext, with the flash image's trailer when the
# device has no verifier.
make_package() {
  head -c "$(($1 * 1024 * 1024))" /dev/urandom >/mnt/scratch/plain
  openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in /mnt/scratch/plain -out /mnt/scratch/cipher
  cp /mnt/scratch/cipher /mnt/scratch/cipher+trailer
  [ -e /usr/bin/verify_pkg ] || printf 'TRAILER!' >>/mnt/scratch/cipher+trailer
}

lay_package="cp /mnt/scratch/cipher+trailer $flash"
lay_ciphertext="cp /mnt/scratch/cipher $flash"
openssl_d="openssl enc -d -aes-256-cbc -K $key -iv $iv -in $flash -out $flash.tmp && mv $flash.tmp $flash"

# Runs the command once as prepared and, when a package was laid, checks that it leaves the
# plaintext.
check_once() {
  local prepare=$1 command=$2
  bash -c "$prepare"
  local laid=no
  [ -e "$flash" ] && laid=yes
  bash -c "$command" >/dev/null 2>&1
  [ $laid = no ] || cmp -s "$flash" /mnt/scratch/plain ||
    { echo "$command did not produce the plaintext" >&2; exit 1; }
}

# "NAME SECONDS" for every run in a hyperfine JSON export.
times_of() {
  awk '/"command":/ { gsub(/[",]/, "", $2); name = $2 }
       /"times":/ { inside = 1; next }
       inside && /\]/ { inside = 0 }
       inside { gsub(/,/, ""); print name, $1 }' "$1"
}

# compare NAME PREPARE COMMAND [NAME PREPARE COMMAND ...]: ROUNDS hyperfine calls of one
# warm-up and 3 timed runs of each command, in turn; every timed run goes to $samples.
compare() {
  local args=()
  while [ $# -gt 0 ]; do
    check_once "$2" "$3"
    args+=(-n "$1" --prepare "$2" "$3")
    shift 3
  done
  : >"$samples"
  for _ in $(seq "$rounds"); do
    hyperfine --style none --warmup 1 --runs 3 --export-json /mnt/scratch/round.json \
      "${args[@]}" >/dev/null 2>/mnt/scratch/hyperfine.err ||
      { cat /mnt/scratch/hyperfine.err >&2; exit 1; }
    times_of /mnt/scratch/round.json >>"$samples"
  done
}

# "MEDIAN MINIMUM" in milliseconds of the named command's runs.
stats() {
  awk -v name="$1" '$1 == name { print $2 * 1000 }' "$samples" | sort -n |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                              printf "%.0f %.0f %d\n", m, v[1], NR }'
}

# report LABEL NAME: one line of figures.
report() {
  read -r median minimum count < <(stats "$2")
  printf '  %-36s median %5d ms   minimum %5d ms   (%d runs)\n' "$1" "$median" "$minimum" "$count"
}

# ratio FASTER SLOWER LABEL: how many times as fast, by median and by minimum.
ratio() {
  read -r fast_median fast_min _ < <(stats "$1")
  read -r slow_median slow_min _ < <(stats "$2")
  awk -v a="$slow_median" -v b="$fast_median" -v c="$slow_min" -v d="$fast_min" -v l="$3" \
    'BEGIN { printf "  %s: %.2f times as fast by median, %.2f by minimum\n", l, a / b, c / d }'
}

# net_ratio FASTER SLOWER BASE LABEL: the same by median, once BASE's median is taken off both.
net_ratio() {
  read -r fast _ _ < <(stats "$1")
  read -r slow _ _ < <(stats "$2")
  read -r base _ _ < <(stats "$3")
  awk -v a="$slow" -v b="$fast" -v c="$base" -v l="$4" \
    'BEGIN { printf "  %s: %.2f times as fast by median\n", l, (a - c) / (b - c) }'
}

cpus=$(nproc)
echo "machine: $cpus usable cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine)"
echo "kernel $(uname -r), $(openssl version), $(hyperfine --version), $(qemu-arm --version | head -1)"

size_mib=256
make_package $size_mib
if [ -n "${FWDECRYPT_BENCH_TOOLS:-}" ]; then
  builds=()
  for build in $FWDECRYPT_BENCH_TOOLS; do builds+=("${build%%=*}" "$lay_package" "${build#*=} -d"); done
  compare "${builds[@]}"
  echo
  echo "x86, $size_mib MiB flash image, $rounds rounds of 3 runs per command, in turn, all $cpus cores:"
  for build in $FWDECRYPT_BENCH_TOOLS; do report "${build%%=*}:" "${build%%=*}"; done
  first=${FWDECRYPT_BENCH_TOOLS%%=*}
  for build in $FWDECRYPT_BENCH_TOOLS; do
    [ "${build%%=*}" = "$first" ] || ratio "${build%%=*}" "$first" "${build%%=*} against $first"
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
compare all-cores "$lay_package" "$tool -d" \
  one-core "$lay_package" "taskset -c 0 $tool -d" \
  openssl "$lay_ciphertext" "$openssl_d"
echo
echo "x86, $size_mib MiB flash image, $rounds rounds of 3 runs per command, in turn:"
report "fwdecrypt -d, all $cpus cores:" all-cores
report "fwdecrypt -d, one core (taskset -c 0):" one-core
report "openssl enc -d + mv:" openssl
ratio all-cores one-core "all cores against one core"
ratio all-cores openssl "all cores against openssl enc -d + mv"
compare no-package "rm -f $flash" "$tool -d"
report "fwdecrypt -d with no package file:" no-package
echo "  (the device preparation and key set-up, part of every figure above)"

cp /mnt/scratch/cipher "$flash"
read -r touch_ms read_ms < <(build/mapping_floor "$flash")
echo "  one byte of every page read and written back through a fresh mapping: $touch_ms ms;" \
  "read() of the whole file: $read_ms ms (the machine's cost of a first touch per page)"

arm_mib=32
make_package $arm_mib
compare arm-all-cores "$lay_package" "qemu-arm $arm_tool -d" \
  arm-one-core "$lay_package" "taskset -c 0 qemu-arm $arm_tool -d" \
  arm-no-package "rm -f $flash" "qemu-arm $arm_tool -d"
echo
echo "EMULATOR FIGURES: armhf build under qemu-arm on this machine, $arm_mib MiB flash image,"
echo "$rounds rounds of 3 runs per command (real ARM processors with cipher instructions are far"
echo "faster; the ratio, not the speed, carries over):"
report "fwdecrypt -d, all $cpus cores:" arm-all-cores
report "fwdecrypt -d, one core (taskset -c 0):" arm-one-core
ratio arm-all-cores arm-one-core "all cores against one core"
report "fwdecrypt -d with no package file:" arm-no-package
net_ratio arm-all-cores arm-one-core arm-no-package \
  "the decryption alone (each less the no-package run), all cores against one"

echo
echo "cipher ceiling per core, AES-256-CBC decryption of a buffer in memory:"
openssl speed -evp aes-256-cbc -decrypt -seconds 2 -bytes 1048576 2>/dev/null | tail -1 |
  sed 's/k$//' | awk '{ printf "  x86, openssl speed -evp aes-256-cbc:   %.0f MiB/s\n", $NF * 1000 / 1048576 }'
echo "  x86, bench/cipher_ceiling:              $(build/cipher_ceiling 64) MiB/s"
echo "  armhf under qemu-arm (EMULATOR), bench/cipher_ceiling: $(qemu-arm build-armhf/cipher_ceiling 16) MiB/s"

echo
echo "one thread against one per core on two segments of each size, a buffer in memory" \
  "(bench/segment_floor, medians):"
echo "x86:"
build/segment_floor 21 | sed 's/^/  /'
echo "armhf under qemu-arm (EMULATOR):"
qemu-arm build-armhf/segment_floor 5 | sed 's/^/  /'

make_package $size_mib
cp /mnt/scratch/cipher+trailer "$flash"
echo
echo "peak ramdisk use (bytes), against the package file's own $(stat -c %s "$flash") bytes," \
  "$(($(stat -c '%b * %B' "$flash")))" "allocated:"
# Most ramdisk bytes in use while the command runs, sampled continuously.
peak_ramdisk() {
  bash -c "$1"
  (
    peak=0
    while [ ! -e /mnt/scratch/stop ]; do
      used=$(stat -f -c '%b %f %S' /mnt/ramdisk | awk '{ print ($1 - $2) * $3 }')
      [ "$used" -gt "$peak" ] && peak=$used
    done
    echo "$peak" >/mnt/scratch/peak
  ) &
  local sampler=$!
  sleep 0.2
  bash -c "$2" >/dev/null 2>&1
  sleep 0.2
  touch /mnt/scratch/stop
  wait "$sampler"
  rm -f /mnt/scratch/stop
  cat /mnt/scratch/peak
}
echo "  fwdecrypt -d:         $(peak_ramdisk "$lay_package" "$tool -d")"
echo "  openssl enc -d + mv:  $(peak_ramdisk "$lay_ciphertext" "$openssl_d")"

peak_heap() {
  make_package "$1"
  cp /mnt/scratch/cipher+trailer "$flash"
  valgrind --tool=massif --massif-out-file=/mnt/scratch/massif.out "$tool" -d >/dev/null 2>&1
  awk -F= '/^mem_heap_B/ { h = $2 } /^mem_heap_extra_B/ { if (h + $2 > p) p = h + $2 } END { print p }' \
    /mnt/scratch/massif.out
}
echo
echo "peak heap (valgrind massif, heap plus allocator overhead, bytes), all $cpus cores:"
for size in 8 64; do
  threads=$((size < cpus ? size - 1 : cpus - 1))
  echo "  $size MiB package file:  $(peak_heap $size);" \
    "besides: $threads thread stack(s) of $stack_size bytes, mapped outside the heap"
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
