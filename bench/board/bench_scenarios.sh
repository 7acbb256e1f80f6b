# SPDX-License-Identifier: Apache-2.0
# The board benchmark's runs (BusyBox sh, sourced after the device stage's scenarios): the
# whole run (fwdecrypt, handoff included) and the decryption alone (device_decryption: the
# device's decryption stage in place on the ramdisk, no preparation) on all CPUs and on one,
# ROUNDS times in turn, each on a fresh ramdisk. One line per run:
#   @@ BENCH KIND CPUS SECONDS
# With BUILDS="NAME..." set, scenario_builds times instead the decryption alone on all CPUs by
# each /usr/bin/device_decryption-NAME, the builds taking turns, KIND being the NAME.
. /board/bench_settings

uptime_centiseconds() {
  read -r up _ </proc/uptime
  echo "${up%.*}${up#*.}"
}

# timed KIND CPUS COMMAND...
timed() {
  kind=$1 cpus=$2
  shift 2
  mask=1
  [ "$cpus" = 1 ] || mask=3
  start=$(uptime_centiseconds)
  taskset "$mask" "$@" </dev/null >/tmp/out 2>/tmp/err
  status=$?
  took=$(($(uptime_centiseconds) - start))
  echo "@@ BENCH $kind $cpus $((took / 100)).$(printf '%02d' $((took % 100))) status $status"
}

scenario_bench() {
  round=0
  while [ "$round" -lt "$ROUNDS" ]; do
    for cpus in 2 1; do
      fresh_device "$1"
      timed whole "$cpus" "$TOOL"
      expect whole-plaintext matches plain
      fresh_device "$1"
      rm -f "$RAMDISK/flash.pkg"
      timed decryption "$cpus" /usr/bin/device_decryption
      expect decryption-plaintext matches plain
    done
    round=$((round + 1))
  done
}

scenario_builds() {
  round=0
  while [ "$round" -lt "$ROUNDS" ]; do
    # Not "name": fresh_device's loop sets that.
    for bench_build in $BUILDS; do
      fresh_device "$1"
      rm -f "$RAMDISK/flash.pkg"
      timed "$bench_build" 2 "/usr/bin/device_decryption-$bench_build"
      expect "$bench_build-plaintext" matches plain
    done
    round=$((round + 1))
  done
}
