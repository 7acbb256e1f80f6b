# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# A refused key store (mode 0644): status 255, no file changed.
#@ package refused-key-store tool yes 500000
#@ check status-255
#@ check one-line-on-stderr
#@ check no-file-changed
#@ check no-handoff
scenario_refused_key_store() {
  fresh_device "$1"
  chmod 0644 "$KEY_STORE"
  run_tool --
  expect status-255 [ "$status" = 255 ]
  expect one-line-on-stderr [ "$(wc -l </tmp/err)" = 1 ]
  expect no-file-changed matches cipher
  expect no-handoff [ ! -e /tmp/check.ran ]
}
