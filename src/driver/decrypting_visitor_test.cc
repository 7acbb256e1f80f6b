// SPDX-License-Identifier: Apache-2.0
#include "driver/decrypting_visitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <utility>
#include <vector>

#include "decrypt/crypto_setup.h"
#include "support/allocation_failure.h"
#include "support/captured_run.h"
#include "support/child_process.h"
#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class DeviceWalkTest : public ::testing::Test {
 protected:
  DeviceWalkTest() {
    EXPECT_EQ(crypto_begin(), 0);
    test::set_key_material(key_);
    fs::create_directory(root_);
  }

  using captured = test::captured_run<int>;

  captured walk(const std::string& dir) {
    file_decryptor decryptor(key_, {root_, dir_ / "flash.bin", dir_ / "verify_pkg"});
    return test::run_captured([&] { return decrypt_setup_tree(decryptor, dir); });
  }

  // An encrypted file whose plaintext names it.
  void encrypted(const std::string& relative) {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    test::write_encrypted(root_ + "/" + relative, "plaintext of " + relative);
  }
  std::string contents(const std::string& relative) { return read_file(root_ + "/" + relative); }
  std::string plaintext(const std::string& relative) { return "plaintext of " + relative; }

  test::temp_dir dir_;
  // Initialised from dir_, which must therefore stay declared before it.
  std::string root_ = dir_ / "setup";
  key_material key_;
};

TEST_F(DeviceWalkTest, DecryptsTheWholeTreeButThePlaintextTopLevelEntries) {
  for (const char* name : {"check", "patch", "sub/sign.sf", "sub/deeper/payload.bin",
                           "sub/deeper/manifest.mf", "install/inside"}) {
    encrypted(name);
  }
  const char* untouched[] = {"release-list", "sign.sf", "manifest.mf", "install/inside"};
  write_file(root_ + "/release-list", "v1.2.3\n");
  write_file(root_ + "/sign.sf", "signature");
  write_file(root_ + "/manifest.mf", "");
  std::string install_before = contents("install/inside");

  captured o = walk(root_);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  for (const char* name :
       {"check", "patch", "sub/sign.sf", "sub/deeper/payload.bin", "sub/deeper/manifest.mf"}) {
    EXPECT_EQ(contents(name), plaintext(name)) << name;
  }
  EXPECT_EQ(contents("release-list"), "v1.2.3\n");
  EXPECT_EQ(contents("sign.sf"), "signature");
  EXPECT_EQ(contents("manifest.mf"), "");
  EXPECT_EQ(contents(untouched[3]), install_before);
}

TEST_F(DeviceWalkTest, SkipListHoldsOnlyForTheRootAsGiven) {
  write_file(root_ + "/sign.sf", test::openssl_encrypt("plaintext of sign.sf"));
  EXPECT_EQ(walk(root_ + "/").status, 0);  // "setup//sign.sf" is not on the list
  EXPECT_EQ(contents("sign.sf"), plaintext("sign.sf"));
}

TEST_F(DeviceWalkTest, EmptyAndMissingDirectories) {
  captured empty = walk(root_);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out + empty.err, "");

  std::string missing = dir_ / "nowhere";
  captured absent = walk(missing);
  EXPECT_EQ(absent.status, -1);
  EXPECT_EQ(absent.out, "");
  EXPECT_EQ(absent.err, "Can't open " + missing + "\n");
}

TEST_F(DeviceWalkTest, UnreadableSubdirectoryIsReportedAndTheWalkGoesOn) {
  // Root reads any directory, so the walk runs in a child that has become an ordinary user
  // owning the whole tree.
  constexpr uid_t NOBODY = 65534;
  encrypted("closed/payload");
  encrypted("open/payload");
  fs::permissions(root_ + "/closed", fs::perms::none);
  std::string out_file = dir_ / "walk.out";
  std::string err_file = dir_ / "walk.err";
  if (::geteuid() == 0) {
    ASSERT_EQ(test::run_shell("chown -R 65534:65534 '" + dir_.path().string() + "'"), 0);
  }
  int status = test::in_child([&] {
    bool dropped = ::geteuid() != 0 || (::setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
                                        ::setresuid(NOBODY, NOBODY, NOBODY) == 0);
    if (!dropped || !std::freopen(out_file.c_str(), "w", stdout) ||
        !std::freopen(err_file.c_str(), "w", stderr)) {
      return 100;
    }
    file_decryptor decryptor(key_, {root_, dir_ / "flash.bin", dir_ / "verify_pkg"});
    return decrypt_setup_tree(decryptor, root_) == 0 ? 0 : 101;
  });
  fs::permissions(root_ + "/closed", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(err_file), "Can't open " + root_ + "/closed\n");
  EXPECT_EQ(read_file(out_file), "");
  EXPECT_EQ(contents("open/payload"), plaintext("open/payload"));
}

// A listing that fails partway: once the walk has opened the directory, its descriptor is
// swapped for a regular file's, on which the next read of the listing fails with ENOTDIR.
class failing_listing_visitor : public decrypting_visitor {
 public:
  failing_listing_visitor(file_decryptor& decryptor, std::string broken, int file_fd)
      : decrypting_visitor(decryptor), broken_(std::move(broken)), file_fd_(file_fd) {}
  void enter_directory(int dir_fd, const std::string& path, const struct stat&) override {
    if (path == broken_) {
      ASSERT_EQ(::dup2(file_fd_, dir_fd), dir_fd);
    }
  }

 private:
  std::string broken_;
  int file_fd_;
};

TEST_F(DeviceWalkTest, FailedListingIsToldAndItsParentGoesOn) {
  for (const char* name : {"broken/payload", "broken/deeper/more", "after/payload", "top"}) {
    encrypted(name);
  }
  std::string payload_before = contents("broken/payload");
  std::string deeper_before = contents("broken/deeper/more");
  write_file(dir_ / "plain", "a regular file");
  unique_fd file_fd(::open((dir_ / "plain").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file_fd.valid());
  file_decryptor decryptor(key_, {root_, dir_ / "flash.bin", dir_ / "verify_pkg"});
  failing_listing_visitor visitor(decryptor, root_ + "/broken", file_fd.get());
  auto walked =
      test::run_captured([&] { return walk_setup_tree(decryptor.layout(), root_, visitor); });
  EXPECT_EQ(walked.err, "");
  EXPECT_EQ(walked.status, 0);
  EXPECT_EQ(walked.out, "Read directory fail " + root_ + "/broken (20:Not a directory)\n");
  EXPECT_EQ(contents("broken/payload"), payload_before);
  EXPECT_EQ(contents("broken/deeper/more"), deeper_before);
  EXPECT_EQ(contents("after/payload"), plaintext("after/payload"));
  EXPECT_EQ(contents("top"), plaintext("top"));
}

// Each allocation of a walk fails in turn, until a walk has none failing: every file is then
// its plaintext, or its ciphertext and named, by "Decrypt fail" for it or for a directory
// above it; no plaintext file is named, and the walk goes on past the one that failed.
TEST_F(DeviceWalkTest, FailedAllocationNamesWhatItLeavesAndTheWalkGoesOn) {
  const std::vector<std::string> names = {"a-directory-of-a-long-name/payload-of-a-long-name",
                                          "a-directory-of-a-long-name/deeper/more", "top"};
  std::size_t count = 1;
  for (bool failed = true; failed; ++count) {
    SCOPED_TRACE(count);
    fs::remove_all(root_);
    for (const std::string& name : names) encrypted(name);
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(contents(name));
    file_decryptor decryptor(key_, {root_, dir_ / "flash.bin", dir_ / "verify_pkg"});
    decrypting_visitor visitor(decryptor);
    ::testing::internal::CaptureStdout();
    bool thrown = false;
    {
      test::failing_allocation failing(count);
      try {
        static_cast<void>(walk_setup_tree(decryptor.layout(), root_, visitor));
      } catch (const std::bad_alloc&) {
        thrown = true;  // only before any entry is changed: main() ends the run
      }
      failed = failing.failed();
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string path = root_ + "/" + names[i];
      bool named = false;
      for (std::string above = path; above.size() > root_.size(); above.resize(above.rfind('/'))) {
        named = named || out.find("Decrypt fail " + above + "\n") != std::string::npos;
      }
      if (contents(names[i]) == plaintext(names[i])) {
        EXPECT_FALSE(named || thrown) << out;
      } else {
        EXPECT_TRUE(contents(names[i]) == before[i]) << names[i];
        EXPECT_TRUE(named || thrown) << out;
      }
    }
  }
  EXPECT_GT(count, 10u);
}

TEST_F(DeviceWalkTest, LinkedRootIsNotEntered) {
  // The root itself a link to a directory elsewhere: nothing there may be touched.
  std::string elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  std::string ciphertext = test::openssl_encrypt("not part of the package");
  write_file(elsewhere + "/file", ciphertext);
  std::string linked_root = dir_ / "linked-setup";
  fs::create_directory_symlink(elsewhere, linked_root);
  captured o = walk(linked_root);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Can't open " + linked_root + "\n");
  EXPECT_EQ(read_file(elsewhere + "/file"), ciphertext);
}

TEST_F(DeviceWalkTest, LinksAreNeverFollowed) {
  encrypted("real/payload");
  std::string outside = dir_ / "outside";
  std::string outside_ciphertext = test::openssl_encrypt("outside the package");
  write_file(outside, outside_ciphertext);
  fs::create_symlink(root_ + "/real/payload", root_ + "/to-file");
  fs::create_symlink(outside, root_ + "/to-outside");
  fs::create_directory_symlink(root_ + "/real", root_ + "/to-dir");
  fs::create_directory_symlink(root_, root_ + "/real/loop");
  fs::create_symlink(dir_ / "dangling", root_ + "/dangling");

  captured o = walk(root_);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(contents("real/payload"), plaintext("real/payload"));
  EXPECT_EQ(read_file(outside), outside_ciphertext);
  for (const char* link : {"/to-file", "/to-outside", "/to-dir", "/real/loop", "/dangling"}) {
    EXPECT_NE(o.out.find("Skip symbolic link " + root_ + link + "\n"), std::string::npos)
        << link << "\n"
        << o.out;
  }
  EXPECT_EQ(o.out.find("Open file fail"), std::string::npos) << o.out;
}

TEST_F(DeviceWalkTest, HardLinkedFileIsDecryptedOnce) {
  encrypted("a/payload");
  fs::create_directory(root_ + "/b");
  fs::create_hard_link(root_ + "/a/payload", root_ + "/b/payload");
  captured o = walk(root_);
  EXPECT_EQ(contents("a/payload"), plaintext("a/payload"));
  EXPECT_NE(o.out.find("Already decrypted "), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
}

TEST_F(DeviceWalkTest, SpecialFilesAreSkippedWithoutOpening) {
  encrypted("payload");
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);  // opening it could block
  captured o = walk(root_);
  EXPECT_EQ(o.out, "Skip special file " + root_ + "/fifo\n");
  EXPECT_EQ(contents("payload"), plaintext("payload"));
}

TEST_F(DeviceWalkTest, LongPathsAreNeverCut) {
  // The file's joined path is longer than 1023 characters; its first 1023 characters name
  // another file, which a cut path would decrypt a second time.
  std::string relative;
  while (root_.size() + relative.size() < 900) relative += std::string(120, 'd') + "/";
  std::string directory = root_ + "/" + relative;
  std::string name = std::string(200, 'n');
  std::string long_path = directory + name;
  ASSERT_GT(long_path.size(), 1023u);
  std::string decoy_name = long_path.substr(directory.size(), 1023 - directory.size());
  encrypted(relative + name);
  encrypted(relative + decoy_name);

  captured o = walk(root_);
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(contents(relative + name), plaintext(relative + name));
  EXPECT_EQ(contents(relative + decoy_name), plaintext(relative + decoy_name));
}

}  // namespace
}  // namespace fwdecrypt
