#include "decrypt/crypto_setup.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdio>

namespace fwdecrypt {

void crypto_begin() {
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  // Without CONF_MFLAGS_IGNORE_RETURN_CODES: the library would otherwise drop the errors of
  // an unusable file from the queue, and the first report would not show them.
  if (settings != nullptr) {
    OPENSSL_INIT_set_config_file_flags(
        settings, CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE);
  }
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                      settings);
  OPENSSL_INIT_free(settings);
}

void crypto_end() {}

void report_crypto_failure() { ERR_print_errors_fp(stderr); }

}  // namespace fwdecrypt
