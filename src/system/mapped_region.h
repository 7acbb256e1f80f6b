// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace fwdecrypt {

// Owns one mapping; unmaps it when it goes out of scope. unmap() is there for the one
// caller that must report a failed unmap.
class mapped_region {
 public:
  mapped_region() = default;
  mapped_region(void* base, std::size_t length) : base_(base), length_(length) {}
  mapped_region(mapped_region&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  mapped_region& operator=(mapped_region&& other) noexcept {
    if (this != &other) {
      release();
      base_ = std::exchange(other.base_, nullptr);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  mapped_region(const mapped_region&) = delete;
  mapped_region& operator=(const mapped_region&) = delete;
  ~mapped_region() { release(); }

  unsigned char* data() const { return static_cast<unsigned char*>(base_); }
  std::size_t size() const { return length_; }

  // Returns the unmapping call's result; the region counts as released either way.
  [[nodiscard]] int unmap(int (*unmapper)(void*, std::size_t) = ::munmap) {
    if (base_ == nullptr) return 0;
    return unmapper(std::exchange(base_, nullptr), std::exchange(length_, 0));
  }

 private:
  // Where nobody can be told of a failed unmap: the pages still go with the process.
  void release() { static_cast<void>(unmap()); }

  void* base_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace fwdecrypt
