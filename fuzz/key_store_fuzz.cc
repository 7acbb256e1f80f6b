// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the key store reader and the key builder on any input. Whatever the
// bytes, neither may crash or read outside the tables, and the key and IV come out at their
// sizes with their terminating zero bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "decrypt/key_material.h"
#include "decrypt/key_store.h"

namespace {

using fwdecrypt::key_material;
using fwdecrypt::position_tables;

const std::string& store_path() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fwdecrypt-fuzz.XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::string(pattern) + "/keystore";
  }();
  return path;
}

void write_store(const uint8_t* data, size_t size) {
  int fd = ::open(store_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

void check_terminated(const key_material& m) {
  if (m.key[fwdecrypt::KEY_SIZE] != 0 || m.iv[fwdecrypt::IV_SIZE] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The builder on the input as tables, cut or zero-padded to a key store's size.
  position_tables tables;
  size_t key_part = std::min(size, tables.key.size());
  std::memcpy(tables.key.data(), data, key_part);
  std::memcpy(tables.iv.data(), data + key_part, std::min(size - key_part, tables.iv.size()));
  key_material direct;
  key_material_from_tables(tables, static_cast<unsigned>(size), direct);
  check_terminated(direct);

  // The reader takes the input as it is: only a key store of exactly the right size is
  // read, and then it must yield the same key material.
  write_store(data, size);
  key_material read;
  int result = fwdecrypt::build_key_material(store_path().c_str(), read) ? -1 : 0;
  if ((result == 0) != (size == fwdecrypt::KEY_STORE_SIZE)) std::abort();
  if (result == 0) {
    check_terminated(read);
    if (read.key != direct.key || read.iv != direct.iv) std::abort();
  }
  return 0;
}
