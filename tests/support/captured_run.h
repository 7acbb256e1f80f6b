// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Running code under test as a command runs: its arguments as a main takes them, and what it
// returns with all it printed on standard output and standard error.
namespace fwdecrypt::test {

template <typename Status>
struct captured_run {
  Status status;
  std::string out;
  std::string err;
};

// Calls call() with both standard streams captured.
template <typename Call>
captured_run<std::invoke_result_t<Call&>> run_captured(Call&& call) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto status = call();
  std::string out = ::testing::internal::GetCapturedStdout();
  return {std::move(status), std::move(out), ::testing::internal::GetCapturedStderr()};
}

// argc and argv of a program's name and its arguments, alive as long as this is.
class argument_vector {
 public:
  argument_vector(std::string program, std::vector<std::string> args) : words_(std::move(args)) {
    words_.insert(words_.begin(), std::move(program));
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  argument_vector(const argument_vector&) = delete;
  argument_vector& operator=(const argument_vector&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace fwdecrypt::test
