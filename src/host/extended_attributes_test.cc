// SPDX-License-Identifier: Apache-2.0
#include "host/extended_attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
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

// Every kept attribute is copied, values of any length included; a capability only where the
// copy has the source's owner and the source's bytes, and no attribute of the administrator's.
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
  bool trusted = ::geteuid() == 0 && ::fsetxattr(source.get(), "trusted.note", "x", 1, 0) == 0;
  struct stat st;
  ASSERT_EQ(::fstat(source.get(), &st), 0);
  struct stat other_owner = st;
  other_owner.st_uid = st.st_uid + 1;
  ASSERT_EQ(copy_extended_attributes(source.get(), st, copy.get(), other_owner, false),
            attributes_copy::done);
  EXPECT_EQ(names_of(copy.get()).size(), std::string("user.long user.empty ").size());
  char value[4096];
  EXPECT_EQ(::fgetxattr(copy.get(), "user.empty", value, sizeof value), 0);
  EXPECT_EQ(::fgetxattr(copy.get(), "security.capability", value, sizeof value), -1);
  if (trusted) {
    EXPECT_EQ(::fgetxattr(copy.get(), "trusted.note", value, sizeof value), -1);
  }
  EXPECT_EQ(::fgetxattr(copy.get(), "user.long", value, sizeof value),
            static_cast<ssize_t>(long_value.size()));
  EXPECT_EQ(std::string(value, long_value.size()), long_value);
  if (!capabilities) return;
  ASSERT_EQ(copy_extended_attributes(source.get(), st, copy.get(), st, true),
            attributes_copy::done);
  EXPECT_EQ(::fgetxattr(copy.get(), "security.capability", value, sizeof value), -1);
  ASSERT_EQ(copy_extended_attributes(source.get(), st, copy.get(), st, false),
            attributes_copy::done);
  EXPECT_EQ(::fgetxattr(copy.get(), "security.capability", value, sizeof value), 20);
}

// What the device keeps in place, and nothing that belongs to one file system or to its
// administrator: another file system may refuse those.
TEST(ExtendedAttributesTest, KeepsOnlyAclsUserAndSecurityAttributes) {
  struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"system.posix_acl_access", true},
      {"system.posix_acl_default", true},
      {"user.note", true},
      {"security.selinux", true},
      {"security.capability", true},
      {"trusted.overlay.opaque", false},
      {"btrfs.compression", false},
      {"system.nfs4_acl", false},
      {"system.posix_acl_accessx", false},
      {"usernote", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_attribute(c.name), c.kept) << c.name;
}

// A failure tells which side failed: reading the source's attributes, or setting the copy's.
TEST(ExtendedAttributesTest, TellsAFailedReadFromAFailedSet) {
  test::temp_dir dir;
  test::write_file(dir / "source", "");
  unique_fd source(::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC));
  if (::fsetxattr(source.get(), "user.note", "x", 1, 0) != 0) {
    GTEST_SKIP() << "no user attributes here";
  }
  struct stat st;
  ASSERT_EQ(::fstat(source.get(), &st), 0);
  errno = 0;
  EXPECT_EQ(copy_extended_attributes(-1, st, source.get(), st, false),
            attributes_copy::read_failed);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(copy_extended_attributes(source.get(), st, -1, st, false), attributes_copy::set_failed);
  EXPECT_EQ(errno, EBADF);
}

// A copy made below a default ACL inherits an ACL the source lacks: it goes, and the mode set
// before stays the copy's mode.
TEST(ExtendedAttributesTest, DropsAnAclTheSourceLacks) {
  test::temp_dir dir;
  std::string below = dir / "below";
  ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
  // u::rwx, u:65534:rwx, g::r-x, m::rwx, o::r-x, as the kernel stores an ACL: a version,
  // then each entry's tag, permissions and id.
  std::string acl("\x02\0\0\0", 4);
  for (auto [tag, permissions, id] : {std::array<std::uint32_t, 3>{0x01, 7, 0xffffffff},
                                      {0x02, 7, 65534},
                                      {0x04, 5, 0xffffffff},
                                      {0x10, 7, 0xffffffff},
                                      {0x20, 5, 0xffffffff}}) {
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<char>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<char>(permissions >> (8 * i)));
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<char>(id >> (8 * i)));
  }
  if (::setxattr(below.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs here";
  }
  test::write_file(dir / "source", "");
  ASSERT_EQ(::mkdir((below + "/copy").c_str(), 0700), 0);
  unique_fd source(::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC));
  unique_fd copy(::open((below + "/copy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::fchmod(copy.get(), 0750), 0);
  char value[256];
  ASSERT_GT(::fgetxattr(copy.get(), "system.posix_acl_access", value, sizeof value), 0);
  struct stat st;
  ASSERT_EQ(::fstat(source.get(), &st), 0);
  ASSERT_EQ(copy_extended_attributes(source.get(), st, copy.get(), st, false),
            attributes_copy::done);
  EXPECT_EQ(::fgetxattr(copy.get(), "system.posix_acl_access", value, sizeof value), -1);
  EXPECT_EQ(::fgetxattr(copy.get(), "system.posix_acl_default", value, sizeof value), -1);
  struct stat now;
  ASSERT_EQ(::fstat(copy.get(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace fwdecrypt
