#!/bin/bash
# Speed and memory of the in-place decryption, measured in a sandbox (private mount and PID
# namespaces, tmpfs ramdisk, overlay on /etc for the key store). Prints figures; checks
# nothing. As root:  bash bench/bench.sh [RUNS]   (default 7 runs of each)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --inside ]; then
  source scripts/lib.sh
  ensure_packages "${FWDECRYPT_PACKAGES[@]}" valgrind
  build_fwdecrypt build >/dev/null
  exec unshare --mount --pid --fork --mount-proc bash "$0" --inside "${1:-7}"
fi
runs=$2
tool=$PWD/build/fwdecrypt
keytool=$PWD/build/fwdecrypt-keytool
key_store=$(sed -n 's/^FWDECRYPT_KEY_STORE:STRING=//p' build/CMakeCache.txt)
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

mount --make-rprivate /
mount -t tmpfs bench-mnt /mnt
mkdir -p /mnt/scratch /mnt/ramdisk /mnt/etc-upper /mnt/etc-work
mount -t tmpfs -o size=4g bench-scratch /mnt/scratch
mount -t tmpfs -o size=1g ramdisk /mnt/ramdisk
mount -t overlay bench-etc -o lowerdir=/etc,upperdir=/mnt/etc-upper,workdir=/mnt/etc-work /etc
mkdir -p /etc/init.d
mount -t tmpfs bench-init.d /etc/init.d  # no host init script is ever run
mkdir -p "$(dirname "$key_store")"
printf '%s %s\n' "$key" "$iv" | "$keytool" create "$key_store"
flash=/mnt/ramdisk/flash.bin

# A ciphertext of SIZE MiB of random plaintext, with the flash image's trailer when the
# device has no verifier.
make_package() {
  head -c "$(($1 * 1024 * 1024))" /dev/urandom >/mnt/scratch/plain
  openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in /mnt/scratch/plain -out /mnt/scratch/cipher
  cp /mnt/scratch/cipher /mnt/scratch/cipher+trailer
  [ -e /usr/bin/verify_pkg ] || printf 'TRAILER!' >>/mnt/scratch/cipher+trailer
}

now_ns() { date +%s%N; }

run_tool() { "$tool" -d >/dev/null 2>&1; }
run_openssl() {
  openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in "$flash" -out "$flash.tmp" && mv "$flash.tmp" "$flash"
}

# Milliseconds one command takes on a fresh copy of the package.
time_once() {
  local package=$1 command=$2
  rm -f "$flash" "$flash.tmp"
  cp "/mnt/scratch/$package" "$flash"
  sync
  local start end
  start=$(now_ns)
  $command
  end=$(now_ns)
  cmp -s "$flash" /mnt/scratch/plain || { echo "$command did not produce the plaintext" >&2; exit 1; }
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Most ramdisk bytes in use while the command runs, sampled continuously.
peak_ramdisk() {
  local package=$1 command=$2
  rm -f "$flash" "$flash.tmp"
  cp "/mnt/scratch/$package" "$flash"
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
  $command
  sleep 0.2
  touch /mnt/scratch/stop
  wait "$sampler"
  rm -f /mnt/scratch/stop
  cat /mnt/scratch/peak
}

peak_heap() {
  make_package "$1"
  cp /mnt/scratch/cipher+trailer "$flash"
  valgrind --tool=massif --massif-out-file=/mnt/scratch/massif.out "$tool" -d >/dev/null 2>&1
  awk -F= '/^mem_heap_B/ { h = $2 } /^mem_heap_extra_B/ { if (h + $2 > p) p = h + $2 } END { print p }' \
    /mnt/scratch/massif.out
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "openssl: $(openssl version)"

size_mib=256
make_package $size_mib
tool_ms=()
openssl_ms=()
for _ in $(seq "$runs"); do
  tool_ms+=("$(time_once cipher+trailer run_tool)")
  openssl_ms+=("$(time_once cipher run_openssl)")
done
tool_median=$(printf '%s\n' "${tool_ms[@]}" | median)
prepare_ms=()
for _ in $(seq "$runs"); do
  rm -f "$flash"
  start=$(now_ns)
  run_tool
  prepare_ms+=($((($(now_ns) - start) / 1000000)))
done
openssl_median=$(printf '%s\n' "${openssl_ms[@]}" | median)
echo
echo "$size_mib MiB package file, $runs runs each, alternating (milliseconds):"
echo "  fwdecrypt -d (in place, whole run):  ${tool_ms[*]}  median $tool_median"
echo "  openssl enc -d + mv:                 ${openssl_ms[*]}  median $openssl_median"
echo "  fwdecrypt -d with no package file:   ${prepare_ms[*]}  median $(printf '%s\n' "${prepare_ms[@]}" | median)" \
  "(device preparation and key set-up)"
awk -v a="$openssl_median" -v b="$tool_median" -v s=$size_mib 'BEGIN {
  printf "  fwdecrypt is %.2f times as fast (%.0f MiB/s against %.0f MiB/s)\n", a / b, s * 1000 / b, s * 1000 / a }'

floor=$(mktemp /tmp/fwdecrypt-mapping-floor.XXXXXX)
g++ -O2 -o "$floor" bench/mapping_floor.cc
cp /mnt/scratch/cipher "$flash"
read -r touch_ms read_ms < <("$floor" "$flash")
rm -f "$floor"
echo "  one byte of every page read and written back through a fresh mapping: $touch_ms ms;" \
  "read() of the whole file: $read_ms ms (the machine's cost of a first touch per page)"

echo
echo "cipher ceiling (openssl speed -evp aes-256-cbc -decrypt, 1 MiB blocks):"
openssl speed -evp aes-256-cbc -decrypt -seconds 2 -bytes 1048576 2>/dev/null | tail -1 |
  awk '{ printf "  %.0f MiB/s\n", $NF * 1000 / 1048576 }' | sed 's/k$//'

echo
cp /mnt/scratch/cipher+trailer "$flash"
echo "peak ramdisk use (bytes), against the package file's own $(stat -c %s "$flash") bytes," \
  "$(($(stat -c '%b * %B' "$flash")))" "allocated:"
echo "  fwdecrypt -d:         $(peak_ramdisk cipher+trailer run_tool)"
echo "  openssl enc -d + mv:  $(peak_ramdisk cipher run_openssl)"

echo
echo "peak heap (valgrind massif, heap plus allocator overhead, bytes):"
for size in 8 64; do echo "  $size MiB package file:  $(peak_heap $size)"; done
