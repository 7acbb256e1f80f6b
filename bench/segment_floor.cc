// SPDX-License-Identifier: Apache-2.0
// Where a second thread starts to pay: a buffer of two segments of each size, decrypted in
// place by one thread and by one thread per segment (every usable CPU, up to the segments).
// The cipher work is the same; the difference is the threads' start, their cipher contexts
// and their join. usage: segment_floor [ROUNDS]
#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"
#include "decrypt/crypto_setup.h"
#include "decrypt/parallel_decryption.h"

int main(int argc, char** argv) {
  using namespace fwdecrypt;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  if (crypto_begin() != 0) return 1;
  key_material key;
  bench::fill_key(key);
  unsigned threads = usable_cpus();
  std::printf("segment KiB   1 thread ms   %u threads ms   ratio\n", threads);
  for (off_t segment = 64 * 1024; segment <= 4 * 1024 * 1024; segment *= 2) {
    off_t length = segment * threads;
    std::vector<unsigned char> buffer = bench::arbitrary_bytes(static_cast<std::size_t>(length));
    auto run = [&](unsigned segments) {
      return bench::median_ms(rounds, [&] {
        if (decrypt_segments(buffer.data(), length, key, segments) != 0) std::exit(1);
      });
    };
    double one = run(1);
    double all = run(threads);
    std::printf("%11lld   %11.3f   %13.3f   %5.2f\n", static_cast<long long>(segment / 1024), one,
                all, one / all);
  }
  return 0;
}
