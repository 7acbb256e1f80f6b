// SPDX-License-Identifier: Apache-2.0
#include "support/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace fwdecrypt::test {
namespace {

std::atomic<std::size_t> made{0};
std::atomic<std::size_t> failing_at{0};  // 0: none fails
std::atomic<bool> did_fail{false};

void* allocate(std::size_t size) {
  std::size_t number = made.fetch_add(1) + 1;
  std::size_t chosen = failing_at.load();
  if (chosen != 0 && number == chosen) {
    did_fail = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

failing_allocation::failing_allocation(std::size_t count) {
  did_fail = false;
  failing_at = made.load() + count;
}

failing_allocation::~failing_allocation() { failing_at = 0; }

bool failing_allocation::failed() const { return did_fail.load(); }

std::size_t allocations_made() { return made.load(); }

}  // namespace fwdecrypt::test

// The other forms of operator new call this one; the deletes that free its blocks are
// support/freed_memory.cc's, which watch what the heap gets back (the library's own, where
// that file is not linked, free them just the same).
void* operator new(std::size_t size) { return fwdecrypt::test::allocate(size); }
