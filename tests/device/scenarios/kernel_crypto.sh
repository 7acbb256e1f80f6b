# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# The crypto engine: the device's OpenSSL configuration routes AES-CBC to the kernel's
# crypto API through the afalg engine (a dynamic build only: a static one reads no
# configuration), at the kernel's default socket buffer sizes (net.core.wmem_default,
# rmem_default: 208 KiB). The engine sends each call's input in one sendmsg: a call larger
# than the buffer waits forever, and one that the kernel reads back only in part fails the
# file, so the package holds files larger than the buffer (threads_all_cpus's: its flash
# image is 8 MiB).
#@ package threads
#@ only engine
#@ check status-0
#@ check af-alg-sockets-held
#@ check setup-files-plaintext
#@ check flash-image-plaintext
scenario_kernel_crypto() {
  fresh_device "$1"
  SAMPLE_SOCKETS=1
  export OPENSSL_CONF=/etc/ssl/afalg.cnf
  run_tool -- -d
  unset OPENSSL_CONF
  SAMPLE_SOCKETS=
  info "cbc(aes) in the kernel:" \
    "$(grep -A2 'name *: cbc(aes)' /proc/crypto | sed -n 's/^driver *: //p' | tr '\n' ' ')"
  expect status-0 [ "$status" = 0 ]
  expect af-alg-sockets-held [ "$sockets" = 1 ]
  expect setup-files-plaintext sh -c "grep -v ' $RAMDISK/flash.bin\$' /board/packages/$1/plain.sha256 | sha256sum -c -s"
  expect flash-image-plaintext sh -c "grep ' $RAMDISK/flash.bin\$' /board/packages/$1/plain.sha256 | sha256sum -c -s"
}
