# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# A board short of memory: a 120 MiB flash image in the board's 256 MiB (MemAvailable after
# unpacking is below the image's size, so the ramdisk could not hold it twice) decrypts fully,
# no process is killed for memory, and the ramdisk's use never exceeds what the package took.
#@ package short-of-memory openssl no 120*1048576+12345
#@ check memory-available-below-image
#@ check status-0
#@ check files-plaintext
#@ check ramdisk-never-above-package
#@ check no-oom-kill
scenario_short_of_memory() {
  fresh_device "$1"
  image=$(stat -c %s "$RAMDISK/flash.bin")
  available=$(sed -n 's/^MemAvailable: *\([0-9]*\) kB/\1/p' /proc/meminfo)
  before=$(ramdisk_used_kib)
  info "flash image $image bytes, MemAvailable $available KiB, ramdisk use $before KiB"
  expect memory-available-below-image [ $((available * 1024)) -lt "$image" ]
  SAMPLE_RAMDISK=1
  run_tool -- -d
  SAMPLE_RAMDISK=
  info "peak ramdisk use $peak_used_kib KiB"
  expect status-0 [ "$status" = 0 ]
  expect files-plaintext matches plain
  expect ramdisk-never-above-package [ "$peak_used_kib" -gt 0 -a "$peak_used_kib" -le "$before" ]
  expect no-oom-kill sh -c '! dmesg | grep -qiE "out of memory|oom-kill|killed process"'
}
