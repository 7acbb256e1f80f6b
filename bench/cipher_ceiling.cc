// SPDX-License-Identifier: Apache-2.0
// The cipher's ceiling on one core: the library's AES-256-CBC decryption of a buffer in
// place, as the decryptor does it, with no file and no mapping. usage: cipher_ceiling [MiB]
#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"
#include "decrypt/crypto_setup.h"
#include "decrypt/parallel_decryption.h"

int main(int argc, char** argv) {
  using namespace fwdecrypt;
  off_t mib = argc > 1 ? std::atoi(argv[1]) : 16;
  if (crypto_begin() != 0) return 1;
  key_material key;
  bench::fill_key(key);
  off_t length = mib << 20;
  std::vector<unsigned char> buffer = bench::arbitrary_bytes(static_cast<std::size_t>(length));
  double ms = bench::median_ms(5, [&] {
    if (decrypt_segments(buffer.data(), length, key, 1) != 0) std::exit(1);
  });
  std::printf("%.0f\n", static_cast<double>(mib) * 1000 / ms);
  return 0;
}
