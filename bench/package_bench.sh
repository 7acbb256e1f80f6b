#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Speed and memory of fwdecrypt-package, on a private tmpfs (mount namespace): encrypt of a
# 256 MiB flash image against openssl enc of the same file, decrypt of what it made against
# openssl enc -d, verify of a 1 GiB package, and encrypt of 3000 files of 1 to 5 bytes, then
# decrypt of what it made against openssl enc -d of each file, per file. Then, on a
# disk-backed file system (ext4 on a loop image in /var/tmp), encrypt of the 256 MiB image
# and of the 3000 files with the flush that makes the package durable against the same run
# with its flush calls made no-ops (bench/no_flush.cc, preloaded).
# hyperfine times whole processes; the commands alternate in ROUNDS short rounds, since this
# machine is noisy, and the figures are the median of the rounds' medians and the least of
# their minimums. Prints figures; checks nothing. As root:
#   bash bench/package_bench.sh [ROUNDS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --inside ]; then
  source scripts/lib.sh
  ensure_packages "${FWDECRYPT_PACKAGES[@]}" hyperfine time
  build_fwdecrypt build >/dev/null
  exec unshare --mount bash "$0" --inside "${1:-5}"
fi
rounds=$2
package_tool=$PWD/build/fwdecrypt-package
keytool=$PWD/build/fwdecrypt-keytool
no_flush_source=$PWD/bench/no_flush.cc
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

mount --make-rprivate /
scratch=$(mktemp -d /tmp/fwdecrypt-package-bench.XXXXXX)
mount -t tmpfs -o size=6g package-bench "$scratch"
cd "$scratch"
printf '%s %s\n' "$key" "$iv" | "$keytool" create keystore

# Runs each named command (NAME=COMMAND) once per round, alternating, ROUNDS rounds; prints
# each one's median of round medians and least minimum, in milliseconds.
# prepare runs without a shell, like the commands: give sh -c for more than one command.
alternate() {
  local prepare=$1
  shift
  : >rounds.csv
  for _ in $(seq "$rounds"); do
    for named in "$@"; do
      hyperfine -N --warmup 1 --runs 3 --prepare "$prepare" --export-csv round.csv "${named#*=}" \
        >/dev/null 2>&1
      tail -n 1 round.csv | awk -F, -v name="${named%%=*}" '{print name "," $4 * 1000 "," $7 * 1000}' \
        >>rounds.csv
    done
  done
  for named in "$@"; do
    awk -F, -v name="${named%%=*}" '$1 == name {print $2 " " $3}' rounds.csv | sort -n |
      awk -v name="${named%%=*}" '{m[NR] = $1; if (NR == 1 || $2 < low) low = $2}
        END {printf "  %-34s median %6.0f   min %6.0f\n", name ":", m[int((NR + 1) / 2)], low}'
  done
}

median_of() { awk -F, -v name="$1" '$1 == name {print $2}' rounds.csv | sort -n |
  awk '{m[NR] = $1} END {print m[int((NR + 1) / 2)]}'; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
  "$(openssl version)"

# Every package carries the two scripts the device runs; encrypt refuses one without them.
add_scripts() {
  mkdir -p "$1/setup"
  printf '#!/bin/sh\nexit 0\n' | tee "$1/setup/check" >"$1/setup/patch"
  chmod 0755 "$1/setup/check" "$1/setup/patch"
}

mkdir -p src
head -c $((256 * 1024 * 1024)) /dev/urandom >src/flash.bin
add_scripts src
# How many times as long the second named command of the last alternate took as the first.
print_ratio() {
  awk -v a="$(median_of "$1")" -v b="$(median_of "$2")" -v first="$1" -v second="$2" \
    'BEGIN {printf "  %s takes %.2f times as long as %s\n", second, b / a, first}'
}

echo "encrypt, 256 MiB flash image, $rounds rounds of 3 runs each (milliseconds):"
alternate 'rm -rf out out.bin' \
  "fwdecrypt-package encrypt=$package_tool encrypt --key-store keystore src out" \
  "openssl enc -aes-256-cbc=openssl enc -aes-256-cbc -K $key -iv $iv -in src/flash.bin -out out.bin"
print_ratio "fwdecrypt-package encrypt" "openssl enc -aes-256-cbc"

rm -rf enc-ref
"$package_tool" encrypt --key-store keystore src enc-ref >/dev/null
echo "decrypt, 256 MiB flash image, $rounds rounds of 3 runs each (milliseconds):"
alternate 'rm -rf dec dec.bin' \
  "fwdecrypt-package decrypt=$package_tool decrypt --key-store keystore enc-ref dec" \
  "openssl enc -d -aes-256-cbc=openssl enc -d -aes-256-cbc -K $key -iv $iv -in enc-ref/flash.bin -out dec.bin"
print_ratio "fwdecrypt-package decrypt" "openssl enc -d -aes-256-cbc"

# 64 files of 16 MiB each, one of them the flash image with its trailer.
mkdir -p big/setup
for i in $(seq 63); do head -c $((16 * 1024 * 1024)) /dev/urandom >"big/setup/payload$i"; done
head -c $((16 * 1024 * 1024 + 8)) /dev/urandom >big/flash.bin
add_scripts big
rm -rf big-out
"$package_tool" encrypt --key-store keystore --trailer big big-out >/dev/null
echo "verify, 1 GiB package of 64 files (milliseconds):"
alternate 'true' "fwdecrypt-package verify=$package_tool verify --key-store keystore --trailer big-out"

# 3000 files of 1 to 5 bytes: what a package of many small scripts and settings costs.
small_files=3000
mkdir -p many/setup
for i in $(seq "$small_files"); do head -c $((i % 5 + 1)) /dev/urandom >"many/setup/file$i"; done
add_scripts many
rm -rf many-ref
"$package_tool" encrypt --key-store keystore many many-ref >/dev/null
echo "$small_files files of 1 to 5 bytes, $rounds rounds of 3 runs each (milliseconds):"
alternate "sh -c 'rm -rf many-out many-dec many-openssl && mkdir -p many-openssl/setup'" \
  "fwdecrypt-package encrypt=$package_tool encrypt --key-store keystore many many-out" \
  "fwdecrypt-package decrypt=$package_tool decrypt --key-store keystore many-ref many-dec" \
  "openssl enc -d file by file=sh -c 'for f in many-ref/setup/*; do openssl enc -d -aes-256-cbc -K $key -iv $iv -in \$f -out many-openssl/setup/\${f##*/}; done'"
encrypt_ms=$(median_of "fwdecrypt-package encrypt")
decrypt_ms=$(median_of "fwdecrypt-package decrypt")
openssl_ms=$(median_of "openssl enc -d file by file")
awk -v e="$encrypt_ms" -v d="$decrypt_ms" -v o="$openssl_ms" -v n="$small_files" \
  'BEGIN {printf "  per file by median: encrypt %.3f ms, decrypt %.3f ms, openssl enc -d %.3f ms\n", e / n, d / n, o / n}'
print_ratio "fwdecrypt-package decrypt" "openssl enc -d file by file"

echo "peak resident memory of encrypt (kilobytes), by flash image size:"
for size in 8 256; do
  rm -rf small out
  mkdir small
  head -c $((size * 1024 * 1024)) /dev/urandom >small/flash.bin
  add_scripts small
  kb=$(command time -f %M "$package_tool" encrypt --key-store keystore small out 2>&1 >/dev/null)
  printf '  %4d MiB: %s\n' "$size" "$kb"
done

no_flush=$scratch/no_flush.so
g++ -shared -fPIC -O2 -o "$no_flush" "$no_flush_source"
disk=$(mktemp -d /var/tmp/fwdecrypt-package-bench.XXXXXX)
truncate -s 2G "$disk/image"
mkfs.ext4 -q "$disk/image"
mkdir "$disk/mnt"
mount -o loop "$disk/image" "$disk/mnt"
# Each run starts from a file system with nothing left to write back.
clean="sh -c 'rm -rf $disk/mnt/out && sync'"
echo "encrypt onto ext4 on a loop image on disk, with and without the flush, $rounds rounds" \
  "of 3 runs each (milliseconds):"
echo " 256 MiB flash image:"
alternate "$clean" \
  "with the flush=$package_tool encrypt --key-store keystore src $disk/mnt/out" \
  "without=env LD_PRELOAD=$no_flush $package_tool encrypt --key-store keystore src $disk/mnt/out"
echo " $small_files files of 1 to 5 bytes:"
alternate "$clean" \
  "with the flush=$package_tool encrypt --key-store keystore many $disk/mnt/out" \
  "without=env LD_PRELOAD=$no_flush $package_tool encrypt --key-store keystore many $disk/mnt/out"
umount "$disk/mnt"
rm -r "$disk"

cd /
umount "$scratch"
rmdir "$scratch"
