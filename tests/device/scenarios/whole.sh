# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# The whole upgrade: the event daemon and front ends killed, the services stopped, flash.pkg
# deleted, the ramdisk remounted to 2G, every file plaintext, check and patch run under BusyBox
# sh with standard input on /dev/null, and the tool's status patch's.
#@ package whole tool yes 3000000
#@ check status-is-patch-status
#@ check daemon-killed
#@ check services-stopped
#@ check frontends-killed
#@ check package-archive-deleted
#@ check ramdisk-remounted-2g
#@ check files-plaintext
#@ check check-under-busybox-sh
#@ check patch-ran
#@ check stdin-was-dev-null
scenario_whole() {
  fresh_device "$1"
  run_tool --
  expect status-is-patch-status [ "$status" = 7 ]
  expect_device_prepared
  # shellcheck disable=SC2086  # a list of names, a word each
  expect frontends-killed none_alive $FRONTENDS
  expect files-plaintext matches plain
  expect check-under-busybox-sh grep -qx 'shell /bin/busybox' /tmp/check.ran
  expect patch-ran [ -f /tmp/patch.ran ]
  expect stdin-was-dev-null grep -qx 'stdin /dev/null' /tmp/check.ran
}
