# SPDX-License-Identifier: Apache-2.0
# The numbers the code and the manual pages both state, in one place: the code takes them from
# the headers cmake/shared_numbers.h.in and src/host/keytool_numbers.h.in make of them, the
# pages as @NAME@.
set(FWDECRYPT_KEY_STORE_BYTES 1536)    # a key store: the key table, then the IV table
set(FWDECRYPT_FLASH_TRAILER_BYTES 8)   # the flash image's trailer, where the device has one
set(FWDECRYPT_KEYTOOL_INPUT_BYTES 4096) # the most that fwdecrypt-keytool create reads
set(FWDECRYPT_CIPHER_STEP_KIB 64)      # the most handed to the cipher in one call
set(FWDECRYPT_RAMDISK_GIB 2)           # the ramdisk, as the device remounts it
