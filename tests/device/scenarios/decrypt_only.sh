# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# -d: the device prepared and every file decrypted, then no handoff.
#@ package decrypt-only tool no 1000000
#@ check status-0
#@ check no-handoff
#@ check daemon-killed
#@ check services-stopped
#@ check frontends-killed
#@ check package-archive-deleted
#@ check ramdisk-remounted-2g
#@ check files-plaintext
scenario_decrypt_only() {
  fresh_device "$1"
  run_tool -- -d
  expect status-0 [ "$status" = 0 ]
  expect no-handoff [ ! -e /tmp/check.ran ]
  expect_device_prepared
  # shellcheck disable=SC2086  # a list of names, a word each
  expect frontends-killed none_alive $FRONTENDS
  expect files-plaintext matches plain
}
