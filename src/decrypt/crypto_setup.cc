// SPDX-License-Identifier: Apache-2.0
#include "decrypt/crypto_setup.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>

#include <cstdint>

#include "system/failure.h"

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

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
// libcrypto 3.0 makes some of its locks lazily, each in a routine that runs once: when the
// allocation fails there, the lock stays NULL for the rest of the process, and the next use
// crashes in pthread_rwlock_*lock(NULL). Each such state is made here by a call that says
// whether it could be, so that its failure ends the start-up instead of crashing later.

int no_module_setup(CONF_IMODULE*, const CONF*) { return 1; }

// The configuration's "ssl_conf" module only keeps settings for TLS, which this tool never
// uses. libcrypto's own one makes its lock in its set-up; when that allocation fails, its
// clean-up, which the loader runs next, takes the NULL lock, and the process crashes inside
// the configuration's load. A module added first under the same name is the one the loader
// finds, and does nothing. Adding it also makes the module list's own lock, which the load
// would otherwise make unchecked.
[[nodiscard]] bool tls_settings_module_taken() {
  return CONF_module_add("ssl_conf", no_module_setup, nullptr) == 1;
}

// The default library context, whose locks every fetch takes: its making fails for good, and
// the context is then used with NULL locks by every later fetch.
[[nodiscard]] bool default_context_made() { return OSSL_LIB_CTX_get0_global_default() != nullptr; }
#else
// libcrypto 1.1 makes its state without such lazy locks.
[[nodiscard]] bool tls_settings_module_taken() { return true; }
[[nodiscard]] bool default_context_made() { return true; }
#endif

}  // namespace

int crypto_begin() {
  if (READS_CONFIGURATION) {
    // The library's base first: one that is stopped (after OPENSSL_cleanup) has freed the
    // module list's lock for good, and says so only here.
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) return -1;
    if (!tls_settings_module_taken()) return -1;
    load_default_configuration();
    if (library_started() != 0) return -1;
    return default_context_made() ? 0 : -1;
  }
  // A static build carries its own libcrypto, whose default provider has every algorithm the
  // tool uses. A configuration file on the device (or named by OPENSSL_CONF) belongs to the
  // device's own library, and the provider or engine modules it may name are shared objects
  // that a static executable cannot load: no configuration is read, so nothing is dlopen()ed.
  if (OPENSSL_init_crypto(ALGORITHMS | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return -1;
  return default_context_made() ? 0 : -1;
}

failure crypto_start_failure() {
  // A failed allocation inside the library's start-up often queues nothing; and without its
  // default context the library cannot print what it queued (its printer needs a BIO, which
  // needs that context).
  if (ERR_peek_error() != 0 && default_context_made()) return crypto_failure();
  ERR_clear_error();
  return failure_of("Crypto library start fail");
}

void crypto_end() {}

}  // namespace fwdecrypt
