// SPDX-License-Identifier: Apache-2.0
// A watch on the heap for the tests of code that holds secrets: every block given back
// through operator delete while a watch lasts is searched for the secret, since a copy left
// in freed memory can turn up in a later allocation or a core dump. A test program that uses
// it gets this file's replacements of operator delete.
#pragma once

#include <string_view>

namespace fwdecrypt::test {

class freed_memory_watch {
 public:
  // Watches for secret, whose bytes must outlive the watch and never be freed meanwhile (a
  // literal serves). One watch at a time.
  explicit freed_memory_watch(std::string_view secret);
  ~freed_memory_watch();
  freed_memory_watch(const freed_memory_watch&) = delete;
  freed_memory_watch& operator=(const freed_memory_watch&) = delete;

  // Whether a block holding the secret was freed since the watch began.
  bool secret_freed() const;
};

}  // namespace fwdecrypt::test
