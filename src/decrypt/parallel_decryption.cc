// SPDX-License-Identifier: Apache-2.0
#include "decrypt/parallel_decryption.h"

#include <openssl/evp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "decrypt/cipher_context.h"
#include "decrypt/final_block.h"

namespace fwdecrypt {
namespace {

// Decrypts an AES-256-CBC buffer in place by cutting it into segments that can run side by side,
// because CBC decryption needs only the ciphertext block before a segment. decrypt_segments sets
// up a context for every job, starts threads for the jobs after the first, decrypts the remaining
// ones itself and joins before it reads the results. Setup has to be complete before any job runs,
// since decryption overwrites the block that the next segment takes as its IV. Each thread works
// on its own job and its own range of the buffer.
struct segment_job {
  unsigned char* start = nullptr;
  off_t length = 0;
  cipher_context ctx;
  // Starts as failure, so the early return in decrypt_job needs no assignment.
  int result = -1;
  pthread_t thread{};
  bool started = false;
};

// Padding stays off: every step yields exactly the ciphertext it took, and the library
// decrypts in place when output and input are the same bytes.
void decrypt_job(segment_job& job) {
  off_t consumed = 0;
  int out = 0;
  while (consumed < job.length) {
    // The crypto library takes the length as an int; the cap at CIPHER_STEP keeps the cast in
    // range however long the segment is.
    int n = static_cast<int>(std::min<off_t>(job.length - consumed, CIPHER_STEP));
    unsigned char* at = job.start + consumed;
    if (EVP_DecryptUpdate(job.ctx.get(), at, &out, at, n) != 1) return;
    consumed += n;
  }
  unsigned char rest[BLOCK_SIZE];
  // With padding off, the final call has no bytes to give back and fails if part of a block is
  // left over.
  job.result = EVP_DecryptFinal_ex(job.ctx.get(), rest, &out) == 1 && out == 0 ? 0 : -1;
}

void* run_job(void* job) {
  decrypt_job(*static_cast<segment_job*>(job));
  return nullptr;
}

// The IV of each segment is the ciphertext block before it, copied into its context here,
// before any thread writes.
[[nodiscard]] int set_up_jobs(unsigned char* base, off_t length, const key_material& key,
                              std::vector<segment_job>& jobs) {
  off_t blocks = length / BLOCK_SIZE;
  off_t count = static_cast<off_t>(jobs.size());
  off_t offset = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    segment_job& job = jobs[i];
    // The remainder goes to the first segments, one block each: 10 blocks in 4 segments become 3,
    // 3, 2 and 2.
    off_t segment_blocks = blocks / count + (static_cast<off_t>(i) < blocks % count ? 1 : 0);
    job.start = base + offset;
    job.length = segment_blocks * BLOCK_SIZE;
    const unsigned char* chain = offset == 0 ? key.iv.data() : job.start - BLOCK_SIZE;
    job.ctx = new_cipher_context();
    if (!job.ctx ||
        EVP_DecryptInit_ex(job.ctx.get(), EVP_aes_256_cbc(), nullptr, key.key.data(), chain) != 1 ||
        EVP_CIPHER_CTX_set_padding(job.ctx.get(), 0) != 1) {
      return -1;
    }
    offset += job.length;
  }
  return 0;
}

std::size_t small_stack_size() {
  long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
  // sysconf gives -1 when it has no answer; the 0 then leaves THREAD_STACK_SIZE as the larger
  // value.
  return std::max(THREAD_STACK_SIZE, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
}

}  // namespace

int start_small_thread(pthread_t* thread, void* (*routine)(void*), void* arg) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attr, small_stack_size());
  if (error == 0) error = pthread_create(thread, &attr, routine, arg);
  pthread_attr_destroy(&attr);
  return error;
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This also fails where the kernel's CPU mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

unsigned segment_count(off_t length, unsigned threads) {
  // The lower bound of 1 keeps clamp's limits in order for a length below the minimum segment.
  // With 7 MiB and 4 threads, most is 7 and the answer 4.
  off_t most = std::max<off_t>(length / MIN_SEGMENT_SIZE, 1);
  return static_cast<unsigned>(std::clamp<off_t>(threads, 1, most));
}

int decrypt_segments(unsigned char* base, off_t length, const key_material& key, unsigned segments,
                     thread_starter start) {
  off_t blocks = length / BLOCK_SIZE;
  // No more jobs than blocks: 9 segments asked of 48 bytes become 3. The vector must not grow
  // after this, as the threads hold pointers to its elements.
  std::vector<segment_job> jobs(
      static_cast<std::size_t>(std::clamp<off_t>(segments, 1, std::max<off_t>(blocks, 1))));
  if (set_up_jobs(base, length, key, jobs) != 0) return -1;
  std::size_t handed_out = 1;
  while (handed_out < jobs.size()) {
    segment_job& job = jobs[handed_out];
    // The first refusal ends the attempts; handed_out then marks where the caller's own share
    // begins.
    if (start(&job.thread, run_job, &job) != 0) break;
    job.started = true;
    ++handed_out;
  }
  decrypt_job(jobs[0]);
  for (std::size_t i = handed_out; i < jobs.size(); ++i) decrypt_job(jobs[i]);
  int result = 0;
  for (segment_job& job : jobs) {
    // The join must come before job.result is read, because the thread writes it. The loop goes on
    // after a failed job, since the other threads still use jobs.
    if (job.started) pthread_join(job.thread, nullptr);
    if (job.result != 0) result = -1;
  }
  return result;
}

int decrypt_in_parallel(unsigned char* base, off_t length, const key_material& key,
                        unsigned threads, thread_starter start) {
  return decrypt_segments(base, length, key, segment_count(length, threads), start);
}

}  // namespace fwdecrypt
