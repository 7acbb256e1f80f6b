// SPDX-License-Identifier: Apache-2.0
#include "host/exclusive_rename.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

namespace fs = std::filesystem;

// What a FUSE or NFS mount answers to RENAME_NOREPLACE.
int refused_flag(const char*, const char*) {
  errno = EINVAL;
  return -1;
}

// Whether the file system takes RENAME_NOREPLACE or not, the directory takes the new name
// only where nothing has it: a directory (empty or not) or a file there stays as it was.
TEST(ExclusiveRenameTest, NeverReplacesWhatHasTheName) {
  struct {
    const char* name;
    rename_noreplace_call first;
  } ways[] = {{"RENAME_NOREPLACE", rename_noreplace}, {"RENAME_NOREPLACE refused", refused_flag}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    test::temp_dir dir;
    std::string from = dir / "built";
    fs::create_directory(from);
    test::write_file(from + "/file", "new");
    std::string out = dir / "out";
    int placeholder_error = -1;
    ASSERT_EQ(rename_directory_exclusively(from.c_str(), out.c_str(), placeholder_error, way.first),
              0);
    EXPECT_EQ(placeholder_error, 0);
    EXPECT_EQ(test::read_file(out + "/file"), "new");
    EXPECT_FALSE(fs::exists(from));

    struct {
      const char* name;
      void (*make)(const std::string& path);
    } taken[] = {
        {"an empty directory", [](const std::string& p) { fs::create_directory(p); }},
        {"a directory",
         [](const std::string& p) {
           fs::create_directory(p);
           test::write_file(p + "/mine", "old");
         }},
        {"a file", [](const std::string& p) { test::write_file(p, "old"); }},
    };
    for (const auto& t : taken) {
      SCOPED_TRACE(t.name);
      std::string other = dir / (std::string("other-") + t.name);
      t.make(other);
      std::string before = test::shell_output("ls -lR --time-style=full-iso '" + other + "'");
      fs::create_directory(from);
      errno = 0;
      EXPECT_EQ(
          rename_directory_exclusively(from.c_str(), other.c_str(), placeholder_error, way.first),
          -1);
      EXPECT_EQ(errno, EEXIST);
      EXPECT_EQ(placeholder_error, 0);
      EXPECT_EQ(test::shell_output("ls -lR --time-style=full-iso '" + other + "'"), before);
      EXPECT_TRUE(fs::exists(from));
      fs::remove(from);
    }
  }
}

// In an append-only directory the placeholder is made, but neither the rename over it nor its
// removal is allowed: the rename's reason is errno, and the placeholder left is told.
TEST(ExclusiveRenameTest, TellsAPlaceholderThatCannotBeRemoved) {
  test::temp_dir dir;
  std::string from = dir / "built";
  fs::create_directory(from);
  if (!test::set_append_only(dir.path(), true)) GTEST_SKIP() << "no append-only directories here";
  std::string out = dir / "out";
  int placeholder_error = 0;
  errno = 0;
  int renamed =
      rename_directory_exclusively(from.c_str(), out.c_str(), placeholder_error, refused_flag);
  int error = errno;
  ASSERT_TRUE(test::set_append_only(dir.path(), false));
  EXPECT_EQ(renamed, -1);
  EXPECT_EQ(error, EPERM);
  EXPECT_EQ(placeholder_error, EPERM);
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace fwdecrypt
