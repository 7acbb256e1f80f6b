// SPDX-License-Identifier: Apache-2.0
// Every unit test starts with what a new process has, where the code under test keeps a choice
// for the whole process: the tools choose how paths are shown, and a test that runs a tool in
// this process would otherwise leave the next test the tool's form.
#include <gtest/gtest.h>

#include "system/shown_path.h"

namespace fwdecrypt::test {
namespace {

class fresh_process_choices : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { show_paths(path_form::as_is); }
};

// Before main, as GoogleTest allows for listeners: gtest_main gives no other place.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_process_choices);
  return true;
}();

}  // namespace
}  // namespace fwdecrypt::test
