// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the in-place decryptor on any contents and length. Afterwards the file
// is either the plaintext, as a plain one-shot decryption of the same bytes gives it, or
// byte-for-byte what it was.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "decrypt/cipher_context.h"
#include "decrypt/crypto_setup.h"
#include "decrypt/file_decryptor.h"
#include "decrypt/package_layout.h"
#include "support/test_keys.h"

namespace {

using fwdecrypt::key_material;

using fwdecrypt::test::IV_BYTES;
using fwdecrypt::test::KEY_BYTES;
static_assert(sizeof KEY_BYTES == fwdecrypt::KEY_SIZE && sizeof IV_BYTES == fwdecrypt::IV_SIZE);

enum flags : uint8_t {
  ENCRYPT_FIRST = 1,  // the rest of the input is plaintext, encrypted before the run
  FLASH_IMAGE = 2,    // the file is the flash image (trailer rule)
  VERIFIER = 4,       // the verifier is present
  CUT_TAIL = 8,       // drop the last byte of what is written
};

struct device {
  std::string dir;
  fwdecrypt::package_layout layout;
  key_material key;
};

device& the_device() {
  static device* d = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fwdecrypt-fuzz.XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new device;
    made->dir = pattern;
    made->layout = {made->dir + "/setup", made->dir + "/flash.bin", made->dir + "/verify_pkg"};
    ::mkdir(made->layout.setup_root.c_str(), 0700);
    std::copy(std::begin(KEY_BYTES), std::end(KEY_BYTES), made->key.key.begin());
    std::copy(std::begin(IV_BYTES), std::end(IV_BYTES), made->key.iv.begin());
    if (fwdecrypt::crypto_begin() != 0) std::abort();
    return made;
  }();
  return *d;
}

std::optional<std::string> one_shot(const std::string& in, bool encrypt) {
  fwdecrypt::cipher_context ctx = fwdecrypt::new_cipher_context();
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, KEY_BYTES, IV_BYTES, encrypt) != 1) {
    std::abort();
  }
  std::string out(in.size() + 32, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  int m = 0;
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n, &m) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string read_file(const std::string& path) {
  std::ostringstream contents;
  contents << std::ifstream(path, std::ios::binary).rdbuf();
  return contents.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  device& d = the_device();
  uint8_t mode = data[0];
  std::string contents(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & ENCRYPT_FIRST) contents = *one_shot(contents, true);
  if ((mode & CUT_TAIL) && !contents.empty()) contents.pop_back();

  std::string path = (mode & FLASH_IMAGE) ? d.layout.flash_image : d.layout.setup_root + "/f";
  bool trailer = (mode & FLASH_IMAGE) && !(mode & VERIFIER);
  if (mode & VERIFIER) {
    write_file(d.layout.verifier, "");
  } else {
    ::unlink(d.layout.verifier.c_str());
  }
  ::unlink(path.c_str());
  write_file(path, contents);

  fwdecrypt::file_decryptor decryptor(d.key, d.layout);
  int result = decryptor.decrypt_file_in_place(path).done ? 0 : -1;

  std::optional<std::string> expected;
  size_t trailer_size = trailer ? static_cast<size_t>(fwdecrypt::FLASH_TRAILER_SIZE) : 0;
  if (!contents.empty() && contents.size() >= trailer_size) {
    expected = one_shot(contents.substr(0, contents.size() - trailer_size), false);
  }
  std::string after = read_file(path);
  if (expected ? (result != 0 || after != *expected) : (result == 0 || after != contents)) {
    std::abort();
  }
  return 0;
}
