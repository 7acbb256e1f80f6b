# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# An 8 MiB image on the board's 2 CPUs: two threads seen.
#@ package threads openssl no 8*1048576+40000
#@ check status-0
#@ check files-plaintext
#@ check two-cpus
#@ check threads-used
scenario_threads_all_cpus() {
  fresh_device "$1"
  run_tool -- -d
  expect status-0 [ "$status" = 0 ]
  expect files-plaintext matches plain
  expect two-cpus [ "$(nproc)" = 2 ]
  expect threads-used [ "$peak_threads" -ge 2 ]
}
