#pragma once

namespace fwdecrypt {

// Exit status when the shell for the package scripts cannot be started, as a shell reports
// a command it cannot run.
inline constexpr int HANDOFF_FAILED = 127;

// The whole run: prepare the device, build the key, decrypt the setup tree and then the
// flash image, and hand the process over to the package's check and patch scripts (not
// with "-d"). Returns the exit status: -1 when the key material cannot be built, 0 after
// "-d", HANDOFF_FAILED when the shell cannot be started; otherwise it does not return.
int run_upgrade(int argc, char** argv);

}  // namespace fwdecrypt
