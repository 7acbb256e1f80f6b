// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

#include "decrypt/key_material.h"
#include "generated/shared_numbers.h"

namespace fwdecrypt {

// Most ciphertext handed to the crypto library in one call. A device whose OpenSSL
// configuration routes AES to its cipher engine through the kernel (the afalg engine) sends
// each call's input in one sendmsg on an AF_ALG socket: more than the socket's buffer
// (net.core.wmem_default, 208 KiB by default) waits forever for room that only the engine's
// own later read would make. Software AES pays nothing measurable for the smaller calls.
inline constexpr std::size_t CIPHER_STEP = SHARED_CIPHER_STEP_KIB * 1024;

// The smallest piece of a file worth a thread of its own: from 1 MiB on, a thread's start
// and cipher context cost little against what a segment gains, where the cipher dominates
// (a device without cipher instructions) and where it runs near memory speed alike; below
// it, a second thread loses on the fast machine. Measured by bench/segment_floor, its
// figures in docs/benchmarks.md ("The minimum segment").
inline constexpr off_t MIN_SEGMENT_SIZE = 0x100000;

// Each worker needs a few kilobytes; a fixed small stack keeps them cheap on a device that
// may run without memory overcommit. Where the C library's own minimum is larger (glibc on
// arm64: 128 KiB), that minimum is taken instead.
inline constexpr std::size_t THREAD_STACK_SIZE = 64 * 1024;

// Starts a thread like pthread_create (0 or an error number). A seam: tests hand in one that
// refuses.
using thread_starter = int (*)(pthread_t* thread, void* (*routine)(void*), void* arg);

// pthread_create with a THREAD_STACK_SIZE stack, or the C library's minimum if larger.
[[nodiscard]] int start_small_thread(pthread_t* thread, void* (*routine)(void*), void* arg);

// How many CPUs this process may run on (sched_getaffinity, so taskset restricts it); 1 when
// that cannot be told.
unsigned usable_cpus();

// How many segments a ciphertext of length bytes is cut into for up to `threads` threads:
// every segment keeps at least MIN_SEGMENT_SIZE bytes, and there is always one.
unsigned segment_count(off_t length, unsigned threads);

// Decrypts length bytes at base in place (AES-256-CBC, padding left in place: length is a
// whole number of blocks whose final padding has been checked already), cut into `segments`
// contiguous block-aligned segments, one per thread, the calling thread taking the first.
// Every cipher context is set up, each with its segment's chaining block as IV, before any
// byte is written; a thread that cannot be started leaves its segments to the calling
// thread. Every thread has ended when this returns. Returns 0, or -1 when a context could
// not be set up (nothing written).
[[nodiscard]] int decrypt_segments(unsigned char* base, off_t length, const key_material& key,
                                   unsigned segments, thread_starter start = start_small_thread);

// decrypt_segments on as many segments as `threads` threads and the length allow.
[[nodiscard]] int decrypt_in_parallel(unsigned char* base, off_t length, const key_material& key,
                                      unsigned threads, thread_starter start = start_small_thread);

}  // namespace fwdecrypt
