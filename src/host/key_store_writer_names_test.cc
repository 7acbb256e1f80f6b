// SPDX-License-Identifier: Apache-2.0
// The names a key store has on its way: never a temporary one where none is needed, and none
// left behind by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "host/interruption.h"
#include "host/key_store_writer.h"
#include "support/child_process.h"
#include "support/key_tables.h"
#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

std::vector<std::string> names_below(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

// The names in the key store's directory at each flush of the key store.
std::filesystem::path flushed_directory;
std::vector<std::string> names_at_flushes;
int flush_calls = 0;
int flush_noting_names(int fd) {
  ++flush_calls;
  for (const std::string& name : names_below(flushed_directory)) names_at_flushes.push_back(name);
  return ::fsync(fd);
}

// A signal that comes once the new key store has its temporary name.
int link_then_signal(int fd, int directory_fd, const char* name) {
  int linked = link_unnamed_file(fd, directory_fd, name);
  ::raise(SIGTERM);
  return linked;
}

class KeyStoreNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unique_fd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unique_fd probe(open_unnamed_file(directory.get()));
    if (!probe.valid() && errno == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files here";
  }

  test::temp_dir dir_;
  std::string store_ = dir_ / "keystore";
  position_tables tables_ = test::tables_for(test::KEY_HEX, test::IV_HEX);
};

// Where the directory makes unnamed files and /proc is there, a new key store is made without
// a name and takes its own: no named temporary, which a kill would leave behind, is ever seen.
TEST_F(KeyStoreNamesTest, ANewKeyStoreNeverHasATemporaryName) {
  flushed_directory = dir_.path();
  names_at_flushes.clear();
  flush_calls = 0;
  key_store_calls calls;
  calls.flush = flush_noting_names;
  ASSERT_TRUE(write_key_store(store_.c_str(), tables_, calls).empty());
  EXPECT_EQ(names_below(dir_.path()), std::vector<std::string>{"keystore"});
  EXPECT_GT(flush_calls, 0);
  for (const std::string& name : names_at_flushes) {
    EXPECT_NE(name.rfind(".fwdecrypt-", 0), 0u) << name;
  }
}

// A signal between the link under a temporary name and the rename over the older key store
// ends the run by that signal, leaving the older one as it was and no temporary.
TEST_F(KeyStoreNamesTest, ASignalBeforeTheRenameLeavesNoTemporary) {
  position_tables older = test::tables_for(test::OTHER_KEY_HEX, test::IV_HEX);
  ASSERT_TRUE(write_key_store(store_.c_str(), older).empty());
  std::string older_bytes = test::read_file(store_);
  int status = test::wait_status_of([&] {
    key_store_calls calls;
    calls.link_unnamed = link_then_signal;
    catch_interruptions();
    bool silent = write_key_store(store_.c_str(), tables_, calls).empty();
    release_interruptions();
    return silent ? 2 : 3;  // never reached
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(names_below(dir_.path()), std::vector<std::string>{"keystore"});
  EXPECT_TRUE(test::read_file(store_) == older_bytes);
}

}  // namespace
}  // namespace fwdecrypt
