// SPDX-License-Identifier: Apache-2.0
#include "host/seen_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

namespace fs = std::filesystem;

// What may stand at a path between the walk that saw a regular file there and its opening:
// the file itself, written to meanwhile (still the file seen), another file, a FIFO (whose
// open must not wait for a writer), a link to the file, or nothing. Each failure's text, and
// the same in the words of a caller that names the file before it.
TEST(SeenFileTest, OpensOnlyTheRegularFileTheWalkSaw) {
  struct {
    const char* name;
    std::function<void(const std::string&)> meanwhile;
    std::string failure;  // after the path; "" when it opens
  } cases[] = {
      {"untouched", [](const std::string&) {}, ""},
      {"written to", [](const std::string& path) { test::write_file(path, "longer now"); }, ""},
      {"another file",
       [](const std::string& path) {
         test::write_file(path + ".new", "other");
         fs::rename(path + ".new", path);
       },
       " was replaced by another file after it was examined"},
      {"a FIFO",
       [](const std::string& path) {
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       " is a FIFO now, not the regular file it was when it was examined"},
      {"a link to it",
       [](const std::string& path) {
         fs::rename(path, path + ".real");
         fs::create_symlink(path + ".real", path);
       },
       " (40:Too many levels of symbolic links)"},
      {"gone", [](const std::string& path) { fs::remove(path); }, " (2:No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    std::string path = dir / "file";
    test::write_file(path, "seen");
    struct stat seen;
    ASSERT_EQ(::lstat(path.c_str(), &seen), 0);
    c.meanwhile(path);
    unique_fd fd;
    struct stat now {};
    std::optional<failure> why = open_seen_file(AT_FDCWD, path.c_str(), path, seen, fd, now);
    if (c.failure.empty()) {
      EXPECT_FALSE(why) << failure_text(*why);
      EXPECT_TRUE(fd.valid());
      EXPECT_EQ(now.st_ino, seen.st_ino);
      continue;
    }
    ASSERT_TRUE(why);
    bool failed_open = c.failure[0] == ' ' && c.failure[1] == '(';
    EXPECT_EQ(failure_text(*why), (failed_open ? "Open file fail " : "") + path + c.failure);
    // A caller that names the file itself words a failed open as its own.
    EXPECT_EQ(seen_file_reason(*why, "cannot be opened"),
              failed_open ? "cannot be opened" + c.failure : path + c.failure);
  }
}

}  // namespace
}  // namespace fwdecrypt
