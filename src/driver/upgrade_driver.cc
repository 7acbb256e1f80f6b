// SPDX-License-Identifier: Apache-2.0
#include "driver/upgrade_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "decrypt/crypto_setup.h"
#include "decrypt/file_decryptor.h"
#include "decrypt/key_material.h"
#include "decrypt/tree_walker.h"
#include "driver/decrypting_visitor.h"
#include "driver/device_paths.h"
#include "driver/system_preparation.h"
#include "system/failure.h"
#include "system/standard_streams.h"

namespace fwdecrypt {
namespace {

bool decrypt_only_requested(int argc, char** argv) {
  // Only the first argument counts: "-d" in a later place is ignored, and "-dx" does not match.
  return argc > 1 && std::strcmp(argv[1], "-d") == 0;
}

package_layout device_layout() { return package_at(RAMDISK, flash_trailer::by_verifier, VERIFIER); }

// The scripts run in this very process: its id, environment and standard streams.
[[nodiscard]] int hand_off() {
  detach_readerless_outputs();
  std::string command = handoff_command();
  ::execl(SHELL, SHELL_NAME, "-c", command.c_str(), static_cast<char*>(nullptr));
  write_failure(stdout, call_failure("Exec fail", SHELL));
  std::fflush(stdout);
  return HANDOFF_FAILED;
}

void decrypt_package(const key_material& key) {
  file_decryptor decryptor(key, device_layout());
  decrypting_visitor visitor(decryptor);
  walk_package(decryptor.layout(), visitor);
  crypto_end();
}

}  // namespace

int run_decryption_stage() {
  key_material key;
  if (std::optional<failure> refused = build_key_material(KEY_STORE, key)) {
    write_failure(stderr, *refused);
    return -1;
  }
  // A library that could not start ends the run as an unusable key store does, before any
  // file is touched: every file would fail, or the first fetch crash.
  if (crypto_begin() != 0) {
    write_failure(stderr, crypto_start_failure());
    return -1;
  }
  decrypt_package(key);
  // Everything printed so far must come before whatever the scripts print.
  std::fflush(stdout);
  return 0;
}

int run_upgrade(int argc, char** argv) {
  // Preparation comes before "-d" is looked at, so a decrypt-only run stops the services as well.
  prepare_system();
  enlarge_ramdisk();
  bool decrypt_only = decrypt_only_requested(argc, argv);
  if (run_decryption_stage() != 0) return -1;
  if (decrypt_only) return 0;
  return hand_off();
}

}  // namespace fwdecrypt
