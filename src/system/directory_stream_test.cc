// SPDX-License-Identifier: Apache-2.0
#include "system/directory_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// Checks both ways a listing can return null: at its true end, with read_error 0, and on a failed
// read, with the errno. Each test lists a fresh temporary directory through open_directory_at and
// next_entry.
TEST(DirectoryStreamTest, ListsEveryEntryButDotsThenEndsWithoutError) {
  test::temp_dir dir;
  test::write_file(dir / "a", "");
  test::write_file(dir / "b", "");
  directory_stream stream = open_directory_at(AT_FDCWD, dir.path().c_str(), 0);
  ASSERT_TRUE(stream);
  std::set<std::string> names;
  // Starts at a value that is neither success nor an errno, so the 0 expected below must have been
  // written by next_entry.
  int read_error = -1;
  while (const dirent* entry = next_entry(stream.get(), read_error)) names.insert(entry->d_name);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(read_error, 0);
}

// The listing's descriptor swapped for a regular file's: the next read fails with ENOTDIR,
// which is no end of the listing.
TEST(DirectoryStreamTest, FailedReadIsToldApartFromTheEnd) {
  test::temp_dir dir;
  test::write_file(dir / "a", "");
  directory_stream stream = open_directory_at(AT_FDCWD, dir.path().c_str(), 0);
  ASSERT_TRUE(stream);
  unique_fd file(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
  // dup2 keeps the descriptor's number, so the stream goes on using it unaware. No entry has been
  // read yet, so none is waiting in the stream's buffer.
  ASSERT_EQ(::dup2(file.get(), ::dirfd(stream.get())), ::dirfd(stream.get()));
  errno = 0;
  int read_error = 0;
  EXPECT_EQ(next_entry(stream.get(), read_error), nullptr);
  EXPECT_EQ(read_error, ENOTDIR);
  EXPECT_EQ(failure_text(directory_read_failure("d", read_error)),
            "Read directory fail d (20:Not a directory)");
}

}  // namespace
}  // namespace fwdecrypt
