# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# ONVIF mode: the front ends still running and the caller's standard input kept.
#@ package onvif openssl no 2000000
#@ check status-is-patch-status
#@ check daemon-killed
#@ check services-stopped
#@ check frontends-running
#@ check stdin-was-callers
#@ check package-archive-deleted
#@ check ramdisk-remounted-2g
#@ check files-plaintext
scenario_onvif() {
  fresh_device "$1"
  export IS_ONVIF=1
  run_tool --
  unset IS_ONVIF
  expect status-is-patch-status [ "$status" = 7 ]
  expect_device_prepared
  # shellcheck disable=SC2086  # a list of names, a word each
  expect frontends-running all_alive $FRONTENDS
  expect stdin-was-callers grep -qx "stdin $STDIN_MARK" /tmp/check.ran
  expect files-plaintext matches plain
}
