// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace fwdecrypt {

// Exit status when the shell for the package scripts cannot be started, as a shell reports
// a command it cannot run.
inline constexpr int HANDOFF_FAILED = 127;

// The whole run: prepare the device, build the key, decrypt the setup tree and then the
// flash image, and hand the process over to the package's check and patch scripts (not
// with "-d"). Returns the exit status: -1 when the key material cannot be built, 0 after
// "-d", HANDOFF_FAILED when the shell cannot be started; otherwise it does not return.
[[nodiscard]] int run_upgrade(int argc, char** argv);

// The decryption stage alone, as run_upgrade runs it: the key from the key store, then the
// package on the ramdisk decrypted in place, every line printed flushed. Returns 0, or -1
// when the key material cannot be built. For measuring the stage on its own.
[[nodiscard]] int run_decryption_stage();

}  // namespace fwdecrypt
