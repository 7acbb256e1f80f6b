// SPDX-License-Identifier: Apache-2.0
// The device's decryption stage alone, in place on the ramdisk, with its fixed paths: the key
// store, then the setup tree and the flash image. No preparation, no handoff. Built for the
// board benchmark, which times it against the whole run; run it only where fwdecrypt itself
// may run (an emulated board, a sandbox). Exit status 0, or 255 when the key store is refused.
#include "driver/upgrade_driver.h"

int main() { return fwdecrypt::run_decryption_stage() == 0 ? 0 : 255; }
