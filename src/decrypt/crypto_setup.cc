// SPDX-License-Identifier: Apache-2.0
#include "decrypt/crypto_setup.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>

#include <cstdint>

namespace fwdecrypt {

namespace {

constexpr bool READS_CONFIGURATION = FWDECRYPT_READS_CRYPTO_CONFIG;
constexpr uint64_t ALGORITHMS =
    OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS;

void load_default_configuration() {
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  // Without CONF_MFLAGS_IGNORE_RETURN_CODES: the library would otherwise drop the errors of
  // an unusable file from the queue, and the first report would not show them.
  if (settings != nullptr) {
    OPENSSL_INIT_set_config_file_flags(
        settings, CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE);
  }
  OPENSSL_init_crypto(ALGORITHMS | OPENSSL_INIT_LOAD_CONFIG, settings);
  OPENSSL_INIT_free(settings);
}

// The library's own state (its locks first) is made once, by the first call. Asked again for
// the same parts and no configuration, the library answers from what that first call left:
// a failure to make its state fails again, while a configuration file that could not be used
// does not (its errors stay queued). Without its locks, its next fetch would crash.
[[nodiscard]] int library_started() {
  return OPENSSL_init_crypto(ALGORITHMS, nullptr) == 1 ? 0 : -1;
}

}  // namespace

int crypto_begin() {
  if (READS_CONFIGURATION) {
    load_default_configuration();
    return library_started();
  }
  // A static build carries its own libcrypto, whose default provider has every algorithm the
  // tool uses. A configuration file on the device (or named by OPENSSL_CONF) belongs to the
  // device's own library, and the provider or engine modules it may name are shared objects
  // that a static executable cannot load: no configuration is read, so nothing is dlopen()ed.
  return OPENSSL_init_crypto(ALGORITHMS | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1 ? 0 : -1;
}

void crypto_end() {}

}  // namespace fwdecrypt
