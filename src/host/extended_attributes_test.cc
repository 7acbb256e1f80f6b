// SPDX-License-Identifier: Apache-2.0
#include "host/extended_attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

std::string names_of(int fd) {
  char names[1024];
  ssize_t n = ::flistxattr(fd, names, sizeof names);
  return n < 0 ? "" : std::string(names, static_cast<std::size_t>(n));
}

// Every attribute is copied, values of any length included; a capability only where the copy
// has the source's owner.
TEST(ExtendedAttributesTest, CopiesEachAttributeAndACapabilityOnlyForItsOwner) {
  test::temp_dir dir;
  test::write_file(dir / "source", "");
  test::write_file(dir / "copy", "");
  unique_fd source(::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC));
  unique_fd copy(::open((dir / "copy").c_str(), O_RDONLY | O_CLOEXEC));
  std::string long_value(3000, 'v');
  if (::fsetxattr(source.get(), "user.long", long_value.data(), long_value.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes here";
  }
  ASSERT_EQ(::fsetxattr(source.get(), "user.empty", "", 0, 0), 0);
  std::string capability(20, '\0');
  capability[3] = 0x02;
  bool capabilities = ::geteuid() == 0 && ::fsetxattr(source.get(), "security.capability",
                                                      capability.data(), capability.size(), 0) == 0;
  struct stat st;
  ASSERT_EQ(::fstat(source.get(), &st), 0);
  struct stat other_owner = st;
  other_owner.st_uid = st.st_uid + 1;
  ASSERT_EQ(copy_extended_attributes(source.get(), st, copy.get(), other_owner), 0);
  EXPECT_EQ(names_of(copy.get()).size(), std::string("user.long user.empty ").size());
  char value[4096];
  EXPECT_EQ(::fgetxattr(copy.get(), "user.empty", value, sizeof value), 0);
  EXPECT_EQ(::fgetxattr(copy.get(), "security.capability", value, sizeof value), -1);
  EXPECT_EQ(::fgetxattr(copy.get(), "user.long", value, sizeof value),
            static_cast<ssize_t>(long_value.size()));
  EXPECT_EQ(std::string(value, long_value.size()), long_value);
  if (!capabilities) return;
  ASSERT_EQ(copy_extended_attributes(source.get(), st, copy.get(), st), 0);
  EXPECT_EQ(::fgetxattr(copy.get(), "security.capability", value, sizeof value), 20);
}

}  // namespace
}  // namespace fwdecrypt
