// SPDX-License-Identifier: Apache-2.0
#include "support/freed_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace fwdecrypt::test {
namespace {

std::atomic<bool> watching{false};
std::atomic<bool> found{false};
std::string_view watched_secret;

void look_at_freed_block(void* block) {
  if (block == nullptr || !watching.load()) return;
  std::string_view bytes(static_cast<const char*>(block), ::malloc_usable_size(block));
  if (bytes.find(watched_secret) != std::string_view::npos) found = true;
}

}  // namespace

freed_memory_watch::freed_memory_watch(std::string_view secret) {
  watched_secret = secret;
  found = false;
  watching = true;
}

freed_memory_watch::~freed_memory_watch() { watching = false; }

bool freed_memory_watch::secret_freed() const { return found.load(); }

}  // namespace fwdecrypt::test

// The replaced deallocation functions, so that a watch sees every block the heap gets back.
// The unit tests' operator new (support/allocation_failure.cc) takes its blocks from malloc,
// and these give them to free; GCC, seeing both inlined, would take that pairing for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
  fwdecrypt::test::look_at_freed_block(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  fwdecrypt::test::look_at_freed_block(block);
  std::free(block);
}
