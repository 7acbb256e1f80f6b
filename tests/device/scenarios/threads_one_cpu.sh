# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# threads_all_cpus's package under taskset to one CPU: one thread.
#@ package threads
#@ check status-0
#@ check files-plaintext
#@ check one-thread
scenario_threads_one_cpu() {
  fresh_device "$1"
  run_tool taskset 1 -- -d
  expect status-0 [ "$status" = 0 ]
  expect files-plaintext matches plain
  expect one-thread [ "$peak_threads" = 1 ]
}
