// SPDX-License-Identifier: Apache-2.0
#include "decrypt/key_store.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "decrypt/key_material.h"
#include "host/key_store_writer.h"
#include "support/key_tables.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using test::iv_bytes;
using test::key_bytes;
using test::tables_for;

class KeyStoreTest : public ::testing::Test {
 protected:
  void provision() {
    position_tables tables = tables_for(test::KEY_HEX, test::IV_HEX);
    ASSERT_TRUE(write_key_store(store_.c_str(), tables).empty());
  }

  // Gives 0 or -1 and the captured text. The failure is written inside the capture, so an empty
  // text means that nothing was refused.
  std::pair<int, std::string> build(key_material& m) {
    ::testing::internal::CaptureStderr();
    std::optional<failure> refused = build_key_material(store_.c_str(), m);
    if (refused) write_failure(stderr, *refused);  // as the tools tell it
    int result = refused ? -1 : 0;
    return {result, ::testing::internal::GetCapturedStderr()};
  }

  // Must stay declared before store_, whose initialiser uses it.
  test::temp_dir dir_;
  std::string store_ = dir_ / "keystore";
};

TEST_F(KeyStoreTest, ProvisionedStoreBuildsTheKey) {
  provision();
  struct stat st;
  ASSERT_EQ(::stat(store_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(KEY_STORE_SIZE));
  key_material m;
  auto [result, err] = build(m);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(key_bytes(m), test::hex_to_bytes(test::KEY_HEX));
  EXPECT_EQ(iv_bytes(m), test::hex_to_bytes(test::IV_HEX));
}

TEST_F(KeyStoreTest, AProcessHoldingTheKeyLeavesNoCoreDump) {
  provision();
  // Set to 1 first, so that the 0 read back below can only come from the build.
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  key_material m;
  EXPECT_EQ(build(m).first, 0);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

// The owner's bits are free; any bit of the group's or of others' refuses the key store,
// whichever of the two has it.
TEST_F(KeyStoreTest, UsesAStoreOnlyWhenGroupAndOthersHaveNoPermission) {
  struct {
    mode_t mode;
    bool used;
  } cases[] = {
      {0604, false}, {0606, false}, {0660, false}, {0640, false}, {0600, true}, {0400, true},
  };
  for (const auto& c : cases) {
    char mode[8];
    // Formatted as the refusal prints it, so the same text serves the trace and the expected
    // message.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    SCOPED_TRACE(mode);
    // Each round starts from a new file, so the mode set in the last round cannot carry over.
    std::filesystem::remove(store_);
    provision();
    ASSERT_EQ(::chmod(store_.c_str(), c.mode), 0);
    key_material m;
    auto [result, err] = build(m);
    if (c.used) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(err, "");
      EXPECT_EQ(key_bytes(m), test::hex_to_bytes(test::KEY_HEX));
    } else {
      EXPECT_EQ(result, -1);
      // The whole text is compared, so a second problem or an extra line would fail the case too.
      EXPECT_EQ(
          err, "Key store " + store_ + " has mode " + mode + "; group and others must have none\n");
    }
  }
}

TEST_F(KeyStoreTest, RefusesAnUnprotectedOrMisshapenStore) {
  // The symbolic link case moves the good store here and links to it, so the link is the only
  // thing wrong.
  std::string elsewhere = dir_ / "elsewhere";
  struct refusal {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing and get both paths as
    // arguments.
    void (*spoil)(const std::string& store, const std::string& elsewhere);
    const char* reason;
    bool needs_root = false;
  } refusals[] = {
      {"missing", [](const std::string& s, const std::string&) { ::unlink(s.c_str()); },
       "(2:No such file or directory)"},
      {"symbolic link",
       [](const std::string& s, const std::string& e) {
         ::rename(s.c_str(), e.c_str());
         ::symlink(e.c_str(), s.c_str());
       },
       "is a symbolic link"},
      {"directory",
       [](const std::string& s, const std::string&) {
         ::unlink(s.c_str());
         ::mkdir(s.c_str(), 0700);
       },
       "is not a regular file"},
      {"fifo",
       [](const std::string& s, const std::string&) {
         ::unlink(s.c_str());
         ::mkfifo(s.c_str(), 0600);
       },
       "is not a regular file"},
      {"group readable", [](const std::string& s, const std::string&) { ::chmod(s.c_str(), 0640); },
       "has mode 0640"},
      {"other user",
       [](const std::string& s, const std::string&) {
         (void)::chown(s.c_str(), ::geteuid() + 1, -1);
       },
       "is owned by user", true},
      {"too short",
       [](const std::string& s, const std::string&) { (void)::truncate(s.c_str(), 1535); },
       "has 1535 bytes, not 1536"},
      {"too long",
       [](const std::string& s, const std::string&) { (void)::truncate(s.c_str(), 1537); },
       "has 1537 bytes, not 1536"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Giving a file to another user takes root's rights, so that case is passed over for other
    // users.
    if (r.needs_root && ::geteuid() != 0) continue;
    // The directory case leaves a directory at the store's path, which remove_all() clears; a path
    // that does not exist is no error to it.
    std::filesystem::remove_all(store_);
    std::filesystem::remove_all(elsewhere);
    provision();
    r.spoil(store_, elsewhere);
    key_material m;
    // The fifo has no writer, so an open without O_NONBLOCK would hang here instead of failing.
    auto [result, err] = build(m);
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find(store_), std::string::npos) << err;
    EXPECT_NE(err.find(r.reason), std::string::npos) << err;
    // Each refusal is exactly one line, even if the file breaks more than one rule.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace fwdecrypt
