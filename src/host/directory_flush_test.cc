// SPDX-License-Identifier: Apache-2.0
#include "host/directory_flush.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

std::string reason(int error) {
  return "(" + std::to_string(error) + ":" + std::strerror(error) + ")";
}

TEST(DirectoryFlushTest, FlushesTheDirectoryOrNamesItInTheMessage) {
  test::temp_dir dir;
  std::string missing = dir / "missing";
  unique_fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  std::string self = dir.path().string();
  struct {
    const char* name;
    bool by_name;      // the directory is found from path, or else it is open as fd
    std::string path;  // the directory itself, or an entry's path in it
    int fd;
    std::string message;  // "" where the flush succeeds
  } cases[] = {
      {"by descriptor", false, self, directory.get(), ""},
      {"by descriptor, a closed one", false, self, -1,
       "Sync directory fail " + self + " " + reason(EBADF) + "\n"},
      {"by an entry's name", true, dir / "entry", -1, ""},
      {"by an entry's name in a missing directory", true, missing + "/entry", -1,
       "Sync directory fail " + missing + " " + reason(ENOENT) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<failure> unflushed =
        c.by_name ? flush_directory_of(c.path) : flush_directory(c.fd, c.path);
    EXPECT_EQ(unflushed ? failure_text(*unflushed) + "\n" : "", c.message);
  }
}

}  // namespace
}  // namespace fwdecrypt
