// SPDX-License-Identifier: Apache-2.0
// The unit tests' own operator new, which fails on request: code that must survive a failed
// allocation is run with each of its allocations failing in turn.
#pragma once

#include <cstddef>

namespace fwdecrypt::test {

// While it lives, the count-th allocation by operator new from now on (1: the next) throws
// std::bad_alloc, and every later one succeeds. The process's threads share the count.
class failing_allocation {
 public:
  explicit failing_allocation(std::size_t count);
  ~failing_allocation();
  failing_allocation(const failing_allocation&) = delete;
  failing_allocation& operator=(const failing_allocation&) = delete;

  // Whether the chosen allocation came and failed.
  bool failed() const;
};

// How many allocations operator new has made since the process began.
std::size_t allocations_made();

}  // namespace fwdecrypt::test
