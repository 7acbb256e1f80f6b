// SPDX-License-Identifier: Apache-2.0
#include "host/tree_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// A tree whose deepest paths are longer than PATH_MAX, each level read-only, holding a file
// and a link to a directory outside the tree.
void make_deep_tree(const std::string& root, const std::string& outside) {
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  unique_fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // With its slash each level adds 201 bytes, so 25 levels make 5025, beyond Linux's PATH_MAX of
  // 4096. Hence the tree is built through descriptors and never by full path.
  const std::string name(200, 'd');
  for (int level = 0; level < 25; ++level) {
    ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
    unique_fd below(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(below.valid());
    unique_fd file(::openat(below.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::symlinkat(outside.c_str(), below.get(), "outside"), 0);
    // Made read-only only now, since an ordinary user could not have created the level below
    // afterwards.
    ASSERT_EQ(::fchmod(dir.get(), 0555), 0);
    dir = std::move(below);
  }
  ASSERT_EQ(::fchmod(dir.get(), 0555), 0);
}

TEST(TreeRemovalTest, RemovesTreesOfAnyDepthAndFollowsNoLink) {
  test::temp_dir dir;
  std::string outside = dir / "outside";
  std::filesystem::create_directory(outside);
  test::write_file(outside + "/kept", "not part of the tree");
  std::string file = dir / "file";
  test::write_file(file, "x");
  std::string link = dir / "link";
  std::filesystem::create_directory_symlink(outside, link);
  std::string tree = dir / "tree";
  make_deep_tree(tree, outside);

  for (const std::string& path : {tree, file, link}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(remove_tree_at(AT_FDCWD, path.c_str()), 0);
    struct stat st;
    // lstat looks at the entry itself, so a link left behind would be found whatever it points to.
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
  }
  // Shows that neither the links inside the tree nor the one removed by itself led the removal
  // outside.
  EXPECT_EQ(test::read_file(outside + "/kept"), "not part of the tree");
  // A missing entry fails with ENOENT, which is not taken for a directory, so -1 comes back at
  // once.
  EXPECT_EQ(remove_tree_at(AT_FDCWD, (dir / "never-there").c_str()), -1);
}

}  // namespace
}  // namespace fwdecrypt
