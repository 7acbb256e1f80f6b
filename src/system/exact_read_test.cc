// SPDX-License-Identifier: Apache-2.0
#include "system/exact_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// Checks read_exactly against a real file and a directory, which opens for reading but fails with
// EISDIR when read. The first test runs a table of sizes and offsets and compares the message, the
// descriptor's offset and the bytes. The second looks at the failure's fields rather than its
// text.
TEST(ExactReadTest, ReadsEveryByteOrSaysWhyNot) {
  test::temp_dir dir;
  std::string file = dir / "file";
  // Varied bytes, so that a read from the wrong offset shows up in the comparison.
  std::string bytes = test::pseudo_random_bytes(100, 4);
  test::write_file(file, bytes);
  std::string is_a_directory = "(" + std::to_string(EISDIR) + ":" + std::strerror(EISDIR) + ")";
  // The file has 100 bytes: 60 from offset 50 finds only 50 and is short, while 1 from offset 99
  // just fits. Reads at a given offset expect the descriptor still at 0; the short read of 101 at
  // the current offset leaves it at 100, the bytes it did get.
  struct {
    const char* name;
    bool directory;  // read the directory itself rather than the file
    std::size_t size;
    std::optional<off_t> offset;
    std::string message;  // the failure's line; "" where the read is whole
    off_t offset_after;   // the descriptor's own, after a read of the file
  } cases[] = {
      {"whole, at the current offset", false, 60, CURRENT_OFFSET, "", 60},
      {"whole, at an offset", false, 60, 30, "", 0},
      {"the last byte, at an offset", false, 1, 99, "", 0},
      {"short, at the current offset", false, 101, CURRENT_OFFSET,
       "Read file fail " + file + " (shorter than its size)", 100},
      {"short, at an offset", false, 60, 50, "Read file fail " + file + " (shorter than its size)",
       0},
      {"a directory, at the current offset", true, 10, CURRENT_OFFSET,
       "Read file fail " + dir.path().string() + " " + is_a_directory, 0},
      {"a directory, at an offset", true, 10, 0,
       "Read file fail " + dir.path().string() + " " + is_a_directory, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.directory ? dir.path().string() : file;
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    std::string got(c.size, '\0');
    std::optional<failure> failed = read_exactly(fd.get(), path, got.data(), got.size(), c.offset);
    EXPECT_EQ(failed ? failure_text(*failed) : "", c.message);
    if (c.directory) continue;
    // A seek of 0 from the current place reports the offset without moving it.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), c.offset_after);
    // The descriptor is newly opened, so CURRENT_OFFSET means a read from byte 0.
    if (!failed) {
      EXPECT_EQ(got, bytes.substr(static_cast<std::size_t>(c.offset.value_or(0)), c.size));
    }
  }
}

// A failed call is told from a file that ended first by the failure's kind, its errno kept.
TEST(ExactReadTest, TellsAFailedReadFromAShortFile) {
  test::temp_dir dir;
  test::write_file(dir / "file", "abc");
  unique_fd file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
  unique_fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(file.valid() && directory.valid());
  char got[4];
  // Takes all three bytes and leaves the offset at the end, which the first read below relies on.
  EXPECT_FALSE(read_exactly(file.get(), "f", got, 3, CURRENT_OFFSET));
  // Two ways to come up short: one byte wanted at the end of the file, where none is left, and
  // four wanted from a file of three.
  for (std::optional<failure> shorter : {read_exactly(file.get(), "f", got, 1, CURRENT_OFFSET),
                                         read_exactly(file.get(), "f", got, 4, 0)}) {
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->cause, failure::kind::other);
  }
  std::optional<failure> failed = read_exactly(directory.get(), "d", got, 1, 0);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->cause, failure::kind::call);
  EXPECT_EQ(failed->error, EISDIR);
}

}  // namespace
}  // namespace fwdecrypt
