// SPDX-License-Identifier: Apache-2.0
// Shared by the measuring programs: a test key, a buffer of arbitrary bytes, and the median
// time of a repeated step.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <random>
#include <vector>

#include "decrypt/key_material.h"

namespace fwdecrypt::bench {

inline void fill_key(key_material& key) {
  for (std::size_t i = 0; i < KEY_SIZE; ++i) key.key[i] = static_cast<unsigned char>(i * 7 + 1);
  for (std::size_t i = 0; i < IV_SIZE; ++i) key.iv[i] = static_cast<unsigned char>(i);
}

// Any bytes decrypt: with padding left alone the cipher neither knows nor cares.
inline std::vector<unsigned char> arbitrary_bytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::mt19937 generator(1);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

// Median milliseconds of `rounds` runs of step.
inline double median_ms(int rounds, const std::function<void()>& step) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace fwdecrypt::bench
