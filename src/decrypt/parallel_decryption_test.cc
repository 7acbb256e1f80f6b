// SPDX-License-Identifier: Apache-2.0
#include "decrypt/parallel_decryption.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "decrypt/crypto_setup.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

constexpr off_t MIN = MIN_SEGMENT_SIZE;

class ParallelDecryptionTest : public ::testing::Test {
 protected:
  ParallelDecryptionTest() {
    EXPECT_EQ(crypto_begin(), 0);
    test::set_key_material(key_);
  }

  // The ciphertext decrypted in place with the given threads; the padding block's plaintext
  // stays, so it is cut off as the decryptor's caller cuts it.
  std::string decrypt(std::string bytes, unsigned threads,
                      thread_starter start = start_small_thread) {
    auto* base = reinterpret_cast<unsigned char*>(bytes.data());
    off_t length = static_cast<off_t>(bytes.size());
    EXPECT_EQ(decrypt_in_parallel(base, length, key_, threads, start), 0);
    int padding = static_cast<unsigned char>(bytes.back());
    EXPECT_TRUE(padding >= 1 && padding <= 16) << padding;
    bytes.resize(bytes.size() - static_cast<std::size_t>(padding));
    return bytes;
  }

  key_material key_;
};

// Some C libraries refuse a stack below their own minimum (glibc on arm64: 128 KiB); a
// refusal there would quietly leave every segment to the calling thread.
TEST(SmallThreadTest, StartsOnThisPlatform) {
  pthread_t thread;
  bool ran = false;
  auto routine = [](void* arg) -> void* {
    *static_cast<bool*>(arg) = true;
    return nullptr;
  };
  ASSERT_EQ(start_small_thread(&thread, routine, &ran), 0);
  pthread_join(thread, nullptr);
  EXPECT_TRUE(ran);
}

// The worker's stack is THREAD_STACK_SIZE, or the C library's minimum where that is larger,
// as the thread itself sees it: never the minimum alone where that is smaller, never the
// default's megabytes.
TEST(SmallThreadTest, HasTheSmallStackOrTheLibrarysMinimum) {
  long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
  std::size_t expected = std::max(THREAD_STACK_SIZE, minimum > 0 ? std::size_t(minimum) : 0);
  pthread_t thread;
  std::size_t seen = 0;
  auto routine = [](void* arg) -> void* {
    pthread_attr_t attr;
    void* stack = nullptr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &stack, static_cast<std::size_t*>(arg));
      pthread_attr_destroy(&attr);
    }
    return nullptr;
  };
  ASSERT_EQ(start_small_thread(&thread, routine, &seen), 0);
  pthread_join(thread, nullptr);
  // The C library may round the size up to whole pages; ThreadSanitizer's runtime gives each
  // thread a larger stack of its own, so there only the floor holds.
  long page = ::sysconf(_SC_PAGESIZE);
  EXPECT_GE(seen, expected);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(seen, expected + static_cast<std::size_t>(page));
#endif
}

TEST_F(ParallelDecryptionTest, SegmentsKeepTheMinimumAndOnePerThread) {
  struct {
    off_t length;
    unsigned threads;
    unsigned expected;
  } cases[] = {
      {16, 4, 1},      {MIN - 16, 4, 1},     {MIN, 4, 1},     {2 * MIN - 16, 2, 1},
      {2 * MIN, 2, 2}, {2 * MIN + 16, 8, 2}, {7 * MIN, 4, 4}, {7 * MIN, 1, 1},
      {7 * MIN, 0, 1},  // no CPU could be told: one thread still works
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, " << c.threads << " threads");
    EXPECT_EQ(segment_count(c.length, c.threads), c.expected);
  }
}

TEST_F(ParallelDecryptionTest, AnyThreadCountGivesTheOneShotPlaintext) {
  // Ciphertext lengths around one and two minimum segments, one block either side, chunk
  // boundaries inside segments, and the 0-byte plaintext (a lone padding block).
  const std::size_t M = static_cast<std::size_t>(MIN);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, M - 17, M - 16, M - 1, M, 2 * M - 32,
                           2 * M - 17, 2 * M - 16, 2 * M, 2 * M + 15, 3 * M + M / 2 + 5}) {
    std::string plaintext = test::pseudo_random_bytes(size, static_cast<unsigned>(size));
    std::string ciphertext = test::openssl_encrypt(plaintext);
    for (unsigned threads : {1u, 2u, 3u, 64u}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
      EXPECT_EQ(decrypt(ciphertext, threads), plaintext);
    }
  }
}

TEST_F(ParallelDecryptionTest, MoreSegmentsThanBlocksStillDecryptEveryBlock) {
  // Below the minimum segment only decrypt_segments itself can be asked for this.
  std::string plaintext = test::pseudo_random_bytes(40, 5);  // three blocks of ciphertext
  std::string bytes = test::openssl_encrypt(plaintext);
  auto* base = reinterpret_cast<unsigned char*>(bytes.data());
  ASSERT_EQ(decrypt_segments(base, static_cast<off_t>(bytes.size()), key_, 9), 0);
  EXPECT_EQ(bytes.substr(0, plaintext.size()), plaintext);
}

int refuse_all(pthread_t*, void* (*)(void*), void*) { return EAGAIN; }

// refuse_after_first lets the first start after each reset of this through and refuses the
// rest. A test resets it before each use: a state kept from an earlier run of the test
// (--gtest_repeat) would refuse every thread, and the partial start would go untested.
bool first_start_taken = false;
int threads_started = 0;  // by refuse_after_first, over the whole process

int refuse_after_first(pthread_t* thread, void* (*routine)(void*), void* arg) {
  if (first_start_taken) return EAGAIN;
  first_start_taken = true;
  int result = start_small_thread(thread, routine, arg);
  if (result == 0) ++threads_started;
  return result;
}

TEST_F(ParallelDecryptionTest, SegmentsOfThreadsThatCannotStartAreDecryptedByTheCaller) {
  std::string plaintext = test::pseudo_random_bytes(static_cast<std::size_t>(4 * MIN) + 100, 9);
  std::string ciphertext = test::openssl_encrypt(plaintext);
  EXPECT_EQ(decrypt(ciphertext, 4, refuse_all), plaintext);
  first_start_taken = false;
  int started_before = threads_started;
  EXPECT_EQ(decrypt(ciphertext, 4, refuse_after_first), plaintext);
  // One segment on a thread of its own, the other three left to the caller.
  EXPECT_EQ(threads_started - started_before, 1);
}

TEST_F(ParallelDecryptionTest, UsableCpusFollowsTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&all)));
  test::single_cpu_scope one;
  EXPECT_EQ(usable_cpus(), 1u);
}

}  // namespace
}  // namespace fwdecrypt
