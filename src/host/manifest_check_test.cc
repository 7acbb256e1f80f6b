// SPDX-License-Identifier: Apache-2.0
#include "host/manifest_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

namespace fs = std::filesystem;

// A source and the package openssl makes of it: a file two levels down, a plaintext entry
// that is a directory, another that is a file, a hard-linked pair, a link and a flash image
// with its trailer.
class ManifestCheckTest : public ::testing::Test {
 protected:
  ManifestCheckTest() {
    test::set_key_material(key_);
    // 70000 is 4375 whole blocks of 16, so the padding takes a block of its own: 70016 bytes of
    // ciphertext. The flash image's 5000 end in a half-filled block and become 5008.
    put("setup/app/bin/daemon", test::pseudo_random_bytes(70000, 1));
    put("setup/install/script", "#!/bin/sh\n");
    put("setup/release-list", "release 3\n");
    put("flash.bin", test::pseudo_random_bytes(5000, 2) + "TRAILER!");
    // Both trees get the same links and directory. The modes are set outright, so the texts
    // expected below do not depend on the umask.
    for (const std::string& dir : {src_, package_}) {
      fs::create_hard_link(dir + "/setup/app/bin/daemon", dir + "/setup/app/again");
      fs::create_symlink("bin/daemon", dir + "/setup/app/link");
      fs::create_directory(dir + "/setup/empty");
      ::chmod((dir + "/setup/empty").c_str(), 0755);
      ::chmod((dir + "/setup/app/bin/daemon").c_str(), 0755);
    }
  }

  void put(const std::string& relative, const std::string& plain) {
    // rfind() with position 0 can match only at the start, which makes it a prefix test.
    bool entry = relative.rfind("setup/install/", 0) == 0 || relative == "setup/release-list";
    bool flash = relative == "flash.bin";
    // The flash image's last 8 bytes are its trailer. They are split off before encryption and
    // appended as they are.
    std::string cipher = entry ? plain
                         : flash
                             ? test::openssl_encrypt(plain.substr(0, plain.size() - 8)) + "TRAILER!"
                             : test::openssl_encrypt(plain);
    for (const auto& [dir, contents] : {std::pair{src_, plain}, std::pair{package_, cipher}}) {
      fs::create_directories(fs::path(dir + "/" + relative).parent_path());
      test::write_file(dir + "/" + relative, contents);
    }
  }

  package_directory examined(const std::string& dir) {
    package_directory examined;
    // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(examine_package(dir, flash_trailer::present, examined).empty());
    return examined;
  }

  // Declared first because src_ and package_ are built from it, and members are initialized in
  // order of declaration.
  test::temp_dir dir_;
  std::string src_ = dir_ / "src";
  std::string package_ = dir_ / "package";
  key_material key_;
};

// What verify --against compares is what verify --manifest compares: the source, encrypted
// as encrypt does, gives the package's manifest, every regular file in it.
TEST_F(ManifestCheckTest, ASourceGivesTheManifestOfItsPackage) {
  manifest_reading from_package = manifest_of_package(examined(package_), key_);
  manifest_reading from_source = manifest_of_source(examined(src_), key_);
  EXPECT_TRUE(from_package.unread.empty());
  EXPECT_TRUE(from_package.undecryptable.empty());
  // Equal texts mean that the ciphertext made while reading the source has the digest of the one
  // openssl made, and that decrypting the latter gives the source's digest.
  EXPECT_EQ(manifest_text(from_source.manifest), manifest_text(from_package.manifest));
  std::vector<std::string> paths;
  for (const auto& file : from_package.manifest.files) paths.push_back(file.first);
  // Both names of the hard-linked pair are listed, though the file is read once. The link and the
  // empty directory are not, as a manifest holds regular files only.
  EXPECT_EQ(paths, (std::vector<std::string>{"flash.bin", "setup/app/again", "setup/app/bin/daemon",
                                             "setup/install/script", "setup/release-list"}));
  EXPECT_TRUE(compare_manifests(from_source, from_package).empty());
}

// The plaintexts' sizes, then the ciphertexts' of a file decrypted, where a difference is
// located; -1 where not.
std::array<off_t, 4> sizes(off_t plain, off_t source_plain, off_t stored, off_t source_stored) {
  return {plain, source_plain, stored, source_stored};
}
// What locate_differences() leaves behind when it skips a difference: the fields' initial values.
const std::array<off_t, 4> UNLOCATED = sizes(-1, -1, -1, -1);

TEST_F(ManifestCheckTest, NamesEachFileThatDiffersIsMissingOrIsNotListed) {
  using kind = manifest_difference::kind;
  struct {
    const char* name;
    std::function<void(const std::string&)> change;  // of the package
    std::string path;
    kind what;
    bool stored;
    bool plain;
    // Where one plaintext is the start of the other, this is the shorter one's length: "rele"
    // against "release 3\n" gives 4.
    std::optional<off_t> first;
    // In the order sizes() takes them. The last two stay -1 for plaintext entries, which are
    // compared without decrypting.
    std::array<off_t, 4> sizes;
  } cases[] = {
      {"a byte in the middle",
       [](const std::string& p) {
         // Byte 35000 lies in the block that starts at 2187 * 16 = 34992. One changed byte of
         // ciphertext garbles the whole block's plaintext, so the first difference is the block's
         // start and not the byte written.
         test::run_shell("printf X | dd of='" + p +
                         "/setup/app/bin/daemon' bs=1 seek=35000 "
                         "conv=notrunc 2>/dev/null");
       },
       "setup/app/bin/daemon", kind::different, true, true, 34992,
       sizes(70000, 70000, 70016, 70016)},
      {"the trailer",
       [](const std::string& p) {
         // Only the trailer's last byte changes, and it is no part of the plaintext: the stored
         // digest differs, the plain one does not, and nothing is located.
         std::string flash = test::read_file(p + "/flash.bin");
         flash.back() = '?';
         test::write_file(p + "/flash.bin", flash);
       },
       "flash.bin", kind::different, true, false, std::nullopt, UNLOCATED},
      {"a plaintext entry",
       [](const std::string& p) { test::write_file(p + "/setup/release-list", "release 4\n"); },
       "setup/release-list", kind::different, true, true, 8, sizes(10, 10, -1, -1)},
      {"a plaintext entry cut short",
       [](const std::string& p) { test::write_file(p + "/setup/release-list", "rele"); },
       "setup/release-list", kind::different, true, true, 4, sizes(4, 10, -1, -1)},
      {"a plaintext entry longer",
       [](const std::string& p) { test::write_file(p + "/setup/release-list", "release 3\n4"); },
       "setup/release-list", kind::different, true, true, 10, sizes(11, 10, -1, -1)},
      // The padding block gone and one more: what is left has no padding.
      {"a file cut short at a block",
       [](const std::string& p) {
         // 70016 bytes are cut to 69984, two blocks fewer. The last block left fails its padding
         // check and its plaintext is withheld, so the comparison ends at 69984 - 16 = 69968 and
         // the plaintext's size is -1.
         std::string cut = test::read_file(p + "/setup/app/bin/daemon").substr(0, 69984);
         test::write_file(p + "/setup/app/bin/daemon", cut);
       },
       "setup/app/bin/daemon", kind::different, true, true, 69968, sizes(-1, 70000, 69984, 70016)},
      {"a file gone", [](const std::string& p) { fs::remove(p + "/setup/install/script"); },
       "setup/install/script", kind::missing, false, false, std::nullopt, UNLOCATED},
      {"a file more", [](const std::string& p) { test::write_file(p + "/setup/more", ""); },
       "setup/more", kind::unlisted, false, false, std::nullopt, UNLOCATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own fresh copy, so no change carries over into the next one.
    fs::remove_all(dir_ / "copy");
    // fs::copy() writes every name as a file of its own, so the hard-linked pair is separate in
    // the copy. A change to bin/daemon leaves "again" as it was, and just one difference is found.
    fs::copy(package_, dir_ / "copy",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.change(dir_ / "copy");
    package_directory copy = examined(dir_ / "copy");
    package_directory src = examined(src_);
    // The expected side is the untouched package, read as the copy is; the source comes in only
    // for locating.
    manifest_reading expected = manifest_of_package(examined(package_), key_);
    std::vector<manifest_difference> found =
        compare_manifests(expected, manifest_of_package(copy, key_));
    locate_differences(copy, src, key_, found);
    // An ASSERT, because the lines below index found[0].
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, c.path);
    EXPECT_EQ(found[0].what, c.what);
    EXPECT_EQ(found[0].stored_differs, c.stored);
    EXPECT_EQ(found[0].plain_differs, c.plain);
    EXPECT_EQ(found[0].first_difference, c.first);
    EXPECT_EQ((std::array<off_t, 4>{found[0].plain_size, found[0].source_plain_size,
                                    found[0].stored_size, found[0].source_stored_size}),
              c.sizes);
  }
}

// Against its source, a package is also what the device is left with besides the files'
// bytes: its directories, empty ones too, its links, which the device skips, and the modes it
// keeps. Each is named once, a file that became something else by its type alone.
TEST_F(ManifestCheckTest, NamesEachDirectoryLinkTypeAndModeThatDiffer) {
  using kind = manifest_difference::kind;
  // Hides the system's chmod() inside this test, hence the :: in its body. The cases that use it
  // capture it by reference.
  auto chmod = [](const std::string& path, mode_t mode) { ::chmod(path.c_str(), mode); };
  struct {
    const char* name;
    std::function<void(const std::string&)> change;                 // of the package
    // In path order, as compare_with_source() returns them; an empty list means that no difference
    // may be reported.
    std::vector<std::tuple<std::string, kind, std::string>> found;  // path, kind, detail
  } cases[] = {
      {"nothing", [](const std::string&) {}, {}},
      {"a mode",
       [&](const std::string& p) { chmod(p + "/setup/app/bin/daemon", 0644); },
       {{"setup/app/bin/daemon", kind::other_kind, "its mode is 0644, the source's 0755"}}},
      {"a directory's mode",
       [&](const std::string& p) { chmod(p + "/setup/empty", 0700); },
       {{"setup/empty", kind::other_kind, "its mode is 0700, the source's 0755"}}},
      {"a set-user-ID bit alone",
       [&](const std::string& p) { chmod(p + "/setup/app/bin/daemon", 04755); },
       {}},
      {"a link's target",
       [](const std::string& p) {
         // The old link has to go first: create_symlink() fails on a path that exists.
         fs::remove(p + "/setup/app/link");
         fs::create_symlink("bin/other", p + "/setup/app/link");
       },
       {{"setup/app/link", kind::other_kind,
         "it is a symbolic link to bin/other, the source's to bin/daemon"}}},
      {"a link gone",
       [](const std::string& p) { fs::remove(p + "/setup/app/link"); },
       {{"setup/app/link", kind::missing, ""}}},
      {"an empty directory gone",
       [](const std::string& p) { fs::remove(p + "/setup/empty"); },
       {{"setup/empty", kind::missing, ""}}},
      {"an empty directory more",
       [](const std::string& p) { fs::create_directory(p + "/setup/more"); },
       {{"setup/more", kind::unlisted, ""}}},
      {"a file become a link",
       [](const std::string& p) {
         // By content alone this path would be missing from the package, as a link has no line in
         // the manifest. One line about its type is expected instead, and it names no target
         // because differing types end the comparison.
         fs::remove(p + "/setup/release-list");
         fs::create_symlink("install/script", p + "/setup/release-list");
       },
       {{"setup/release-list", kind::other_kind,
         "it is a symbolic link, the source's a regular file"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "copy");
    fs::copy(package_, dir_ / "copy",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.change(dir_ / "copy");
    // The expected side must be the source here: directories, links and modes are held against its
    // entries, which compare_manifests() does not look at.
    std::vector<manifest_difference> differences =
        compare_with_source(manifest_of_source(examined(src_), key_),
                            manifest_of_package(examined(dir_ / "copy"), key_));
    std::vector<std::tuple<std::string, kind, std::string>> found;
    for (const manifest_difference& d : differences) found.emplace_back(d.path, d.what, d.detail);
    // Comparing whole vectors also checks the order, and that no path is reported twice.
    EXPECT_EQ(found, c.found);
  }
}

}  // namespace
}  // namespace fwdecrypt
