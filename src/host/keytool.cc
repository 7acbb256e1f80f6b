#include "host/keytool.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "decrypt/crypto_setup.h"
#include "decrypt/key_material.h"
#include "decrypt/key_store.h"
#include "decrypt/position_table.h"
#include "host/version_text.h"

namespace fwdecrypt {
namespace {

constexpr char USAGE[] =
    "usage: fwdecrypt-keytool create PATH       key and IV in hex on standard input\n"
    "       fwdecrypt-keytool check PATH\n"
    "       fwdecrypt-keytool fingerprint PATH\n"
    "       fwdecrypt-keytool --version | --help\n"
    "\n"
    "create       writes a key store (mode 0600) from a key of 64 hex digits and an IV of\n"
    "             32 hex digits, separated by white space, read from standard input\n"
    "check        reports every problem of a key store, one line each\n"
    "fingerprint  prints the SHA-256 of the key and IV bytes the key store yields\n"
    "--version    prints the tool's version and the OpenSSL version it runs with\n"
    "\n"
    "exit status: 0 done, 1 malformed input or a refused or ill-formed key store, 2 usage\n";

// Whitespace-separated words of the whole input; the caller wipes them.
std::vector<std::string> read_words(std::FILE* input) {
  std::vector<std::string> words;
  std::string word;
  for (int c = std::fgetc(input); c != EOF; c = std::fgetc(input)) {
    if (std::isspace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(static_cast<char>(c));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void wipe(std::vector<std::string>& words) {
  for (std::string& word : words) OPENSSL_cleanse(word.data(), word.size());
}

int tables_from_input(std::FILE* input, position_tables& tables) {
  std::vector<std::string> words = read_words(input);
  int result = KEYTOOL_OK;
  if (words.size() != 2) {
    std::fprintf(stderr, "expected a key and an IV on standard input, found %zu words\n",
                 words.size());
    result = KEYTOOL_FAILED;
  } else {
    std::string key_problem = fill_table_from_text(key_table(tables), words[0]);
    std::string iv_problem = fill_table_from_text(iv_table(tables), words[1]);
    if (!key_problem.empty()) std::fprintf(stderr, "the key %s\n", key_problem.c_str());
    if (!iv_problem.empty()) std::fprintf(stderr, "the IV %s\n", iv_problem.c_str());
    if (!key_problem.empty() || !iv_problem.empty()) result = KEYTOOL_FAILED;
  }
  wipe(words);
  return result;
}

int create(const char* path, std::FILE* input) {
  position_tables tables;
  if (tables_from_input(input, tables) != KEYTOOL_OK) return KEYTOOL_FAILED;
  return write_key_store(path, tables) == 0 ? KEYTOOL_OK : KEYTOOL_FAILED;
}

int check(const char* path) {
  std::vector<std::string> problems = key_store_protection_problems(path);
  position_tables tables;
  if (problems.empty()) {
    if (read_key_store(path, tables) != 0) return KEYTOOL_FAILED;
    problems = table_problems(key_table(tables), "key");
    std::vector<std::string> iv_problems = table_problems(iv_table(tables), "IV");
    problems.insert(problems.end(), iv_problems.begin(), iv_problems.end());
  }
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  return problems.empty() ? KEYTOOL_OK : KEYTOOL_FAILED;
}

int fingerprint(const char* path) {
  position_tables tables;
  if (read_key_store(path, tables) != 0) return KEYTOOL_FAILED;
  key_material key;
  key_material_from_tables(tables, 0, key);
  unsigned char message[KEY_SIZE + IV_SIZE];
  std::memcpy(message, key.key.data(), KEY_SIZE);
  std::memcpy(message + KEY_SIZE, key.iv.data(), IV_SIZE);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  int ok = EVP_Digest(message, sizeof message, digest, &digest_size, EVP_sha256(), nullptr);
  OPENSSL_cleanse(message, sizeof message);
  if (ok != 1) {
    std::fprintf(stderr, "SHA-256 not available\n");
    return KEYTOOL_FAILED;
  }
  for (unsigned int i = 0; i < digest_size; ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
  return KEYTOOL_OK;
}

}  // namespace

int run_keytool(int argc, char** argv, std::FILE* input) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(USAGE, stdout);
    return KEYTOOL_OK;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", version_text("fwdecrypt-keytool").c_str());
    return KEYTOOL_OK;
  }
  if (argc != 3) {
    std::fputs(USAGE, stderr);
    return KEYTOOL_USAGE;
  }
  const char* command = argv[1];
  const char* path = argv[2];
  crypto_begin();
  if (std::strcmp(command, "create") == 0) return create(path, input);
  if (std::strcmp(command, "check") == 0) return check(path);
  if (std::strcmp(command, "fingerprint") == 0) return fingerprint(path);
  std::fputs(USAGE, stderr);
  return KEYTOOL_USAGE;
}

}  // namespace fwdecrypt
