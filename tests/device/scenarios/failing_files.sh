# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# A damaged file and a file under another key: both named by "Decrypt fail", both unchanged,
# the library's report on standard error.
#@ package failing-files openssl yes 500000 damaged other-key
#@ check status-0
#@ check damaged-named
#@ check other-key-named
#@ check failed-files-unchanged
#@ check other-files-plaintext
#@ check crypto-report-on-stderr
scenario_failing_files() {
  fresh_device "$1"
  run_tool -- -d
  expect status-0 [ "$status" = 0 ]
  expect damaged-named grep -qx "Decrypt fail $RAMDISK/setup/app/damaged" /tmp/out
  expect other-key-named grep -qx "Decrypt fail $RAMDISK/setup/app/other-key" /tmp/out
  expect failed-files-unchanged matches kept
  expect other-files-plaintext matches plain
  expect crypto-report-on-stderr [ "$(grep -c 'bad decrypt' /tmp/err)" -ge 2 ]
}
