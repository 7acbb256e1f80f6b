// SPDX-License-Identifier: Apache-2.0
// fwdecrypt-package encrypt as firmware engineers run it, and its packages on the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/package_tool_fixture.h"
#include "support/interruption_signals.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(PackageToolTest, EncryptedPackagesComeOutOfTheDeviceAsTheirSource) {
  REQUIRE_SANDBOX();
  for (bool trailer : {true, false}) {
    SCOPED_TRACE(trailer ? "--trailer" : "no trailer");
    std::string src = make_source(trailer ? "src-trailer" : "src");
    if (!trailer) test::write_file(src + "/flash.bin", test::pseudo_random_bytes(300000, 2));
    std::string before = snapshot(src);
    std::string out = src + "-out";
    tool_result made = with_key(
        "encrypt", std::string(trailer ? "--trailer " : "") + sh_word(src) + " " + sh_word(out));
    ASSERT_EQ(made.status, 0) << made.err;
    // The trailer is not plaintext that was encrypted: both runs count the same bytes.
    std::uintmax_t plaintext_bytes = 300000;
    for (const char* file :
         {"check", "patch", "app/bin/daemon", "app/etc/sign.sf", "app/etc/empty"}) {
      plaintext_bytes += fs::file_size(src + "/setup/" + file);
    }
    EXPECT_NE(made.out.find("encrypted 6 files, " + std::to_string(plaintext_bytes) +
                            " bytes of plaintext, into "),
              std::string::npos)
        << made.out;
    EXPECT_EQ(snapshot(src), before);
    EXPECT_EQ(with_key("verify", std::string(trailer ? "--trailer " : "") + sh_word(out)).status,
              0);

    sandbox box;
    box.package_from(out);
    if (!trailer) box.usr_bin_file("verify_pkg", "#!/bin/sh\nexit 1\n");
    run_result r = box.run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The link and the second path to the hard-linked pair, in the order the listing gives.
    EXPECT_NE(r.out.find("Skip symbolic link /mnt/ramdisk/setup/app/daemon-link\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Already decrypted /mnt/ramdisk/setup/app/"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 20), "check ran\npatch ran\n");
    EXPECT_EQ(r.record("order"), "check\npatch\n");
    std::string expected_src = src;
    if (trailer) {  // the device cuts the trailer off
      std::string flash = test::read_file(src + "/flash.bin");
      test::write_file(src + "/flash.bin", flash.substr(0, flash.size() - 8));
    }
    std::string device = r.work + "/out/ramdisk";
    for (const char* file :
         {"setup/check", "setup/patch", "setup/app/bin/daemon", "setup/app/etc/sign.sf",
          "setup/app/etc/empty", "setup/install/installer", "setup/release-list", "setup/sign.sf",
          "setup/manifest.mf", "flash.bin"}) {
      EXPECT_TRUE(test::read_file(device + "/" + file) == test::read_file(src + "/" + file))
          << file;
      EXPECT_EQ(fs::status(device + "/" + file).permissions(),
                fs::status(src + "/" + file).permissions())
          << file;
    }
    EXPECT_EQ(fs::read_symlink(device + "/setup/app/daemon-link"), "bin/daemon");
    EXPECT_TRUE(
        fs::equivalent(device + "/setup/app/daemon-again", device + "/setup/app/bin/daemon"));
  }
}

TEST_F(PackageToolTest, EncryptedFilesAreWhatOpensslMakesAndTheRestIsCopied) {
  std::string src = make_source("src");
  // A second path to the flash image is a setup file like any other; the image keeps its
  // trailer.
  fs::create_hard_link(src + "/flash.bin", src + "/setup/app/flash-copy");
  std::string out = dir_ / "out";
  ASSERT_EQ(with_key("encrypt", "--trailer " + sh_word(src) + "/ " + sh_word(out) + "/").status, 0);
  EXPECT_TRUE(test::read_file(out + "/setup/app/flash-copy") ==
              test::openssl_encrypt(test::read_file(src + "/flash.bin")));
  for (const char* file :
       {"setup/check", "setup/app/bin/daemon", "setup/app/etc/sign.sf", "setup/app/etc/empty"}) {
    EXPECT_TRUE(test::read_file(out + "/" + file) ==
                test::openssl_encrypt(test::read_file(src + "/" + file)))
        << file;
  }
  std::string flash = test::read_file(src + "/flash.bin");
  EXPECT_TRUE(test::read_file(out + "/flash.bin") ==
              test::openssl_encrypt(flash.substr(0, flash.size() - 8)) + "TRAILER!");
  for (const char* file :
       {"setup/install/installer", "setup/release-list", "setup/sign.sf", "setup/manifest.mf"}) {
    EXPECT_EQ(test::read_file(out + "/" + file), test::read_file(src + "/" + file)) << file;
  }
  struct stat src_dir;
  struct stat out_dir;
  ASSERT_EQ(::stat((src + "/setup/app/etc").c_str(), &src_dir), 0);
  ASSERT_EQ(::stat((out + "/setup/app/etc").c_str(), &out_dir), 0);
  EXPECT_EQ(out_dir.st_mtim.tv_sec, src_dir.st_mtim.tv_sec);
}

// Run as root, encrypt makes every file root's. A set-user-ID or set-group-ID bit stays only
// where the owner or group stayed too, as with cp and tar: another user's set-user-ID program
// must not come out set-user-ID root. Other mode bits, the sticky bit among them, stay.
TEST_F(PackageToolTest, SetIdBitsStayOnlyWithTheirOwnerOrGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const uid_t me = ::geteuid();
  const gid_t my_group = ::getegid();
  const unsigned other = 65534;
  ASSERT_NE(my_group, other);
  struct {
    const char* path;
    uid_t owner;
    gid_t group;
    mode_t mode;
    mode_t kept;
  } cases[] = {
      {"setup/bin/own", me, my_group, 06755, 06755},
      {"setup/bin/others", other, other, 06755, 0755},
      {"setup/bin/other-owner", other, my_group, 06755, 02755},
      {"setup/bin/other-group", me, other, 06755, 04755},
      {"setup/install/tool", other, other, 04755, 0755},  // copied as it is
      {"setup/shared", other, other, 03775, 01775},       // a directory
  };
  std::string src = dir_ / "src";
  fs::create_directories(src + "/setup/bin");
  fs::create_directories(src + "/setup/install");
  fs::create_directories(src + "/setup/shared");
  put_handoff_scripts(src, scripts_as::plaintext);
  for (const auto& c : cases) {
    std::string path = src + "/" + c.path;
    if (!fs::exists(path)) test::write_file(path, "#!/bin/sh\n");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0) << c.path;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.path;
  }
  std::string out = dir_ / "out";
  tool_result made = with_key("encrypt", sh_word(src) + " " + sh_word(out));
  ASSERT_EQ(made.status, 0) << made.err;
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(::lstat((out + "/" + c.path).c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_uid, me) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.kept) << c.path << std::oct << " has mode " << st.st_mode;
  }
}

// An ACL as the kernel stores it: a version, then (tag, permissions, id) entries.
std::string acl_xattr(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return bytes;
}

std::optional<std::string> xattr_of(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// The device decrypts in place and so keeps a file's ACL and extended attributes: encrypt
// and decrypt keep them too, the ACL's mask as the mask, never as group permission. A file
// capability stays only with its owner, as a set-user-ID bit does, and only on a file left as
// it is: the device's truncate of a file it decrypts takes its capability away. The copies
// are made below a directory whose default ACL they must not take on.
TEST_F(PackageToolTest, AclsAndExtendedAttributesAreKeptAsTheDeviceKeepsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "file capabilities and other owners need root";
  const std::uint32_t nobody = 65534;
  // u::rw-, u:nobody:rw-, g::---, m::rw-, o::---: mode 0660 with a group that reads nothing.
  const std::string acl = acl_xattr({{0x01, 6, 0xffffffff},
                                     {0x02, 6, nobody},
                                     {0x04, 0, 0xffffffff},
                                     {0x10, 6, 0xffffffff},
                                     {0x20, 0, 0xffffffff}});
  const std::string default_acl =
      acl_xattr({{0x01, 7, 0xffffffff}, {0x04, 5, 0xffffffff}, {0x20, 0, 0xffffffff}});
  // A capability set, revision 2: cap_net_bind_service permitted.
  std::string capability(20, '\0');
  capability[3] = 0x02;
  capability[5] = 0x04;
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  test::write_file(src + "/flash.bin", test::pseudo_random_bytes(4096, 6));
  fs::create_directories(src + "/setup/app");
  fs::create_directories(src + "/setup/install");
  struct {
    const char* path;
    const char* name;
    const std::string& value;
    uid_t owner;
    bool kept;
  } cases[] = {
      {"setup/app/secret", "system.posix_acl_access", acl, 0, true},
      {"setup/app/secret", "user.note", "kept", 0, true},
      {"setup/app", "system.posix_acl_default", default_acl, 0, true},
      {"setup/app", "user.note", "directory", 0, true},
      {"setup/app/tool", "security.capability", capability, 0, false},
      {"setup/app/others", "security.capability", capability, nobody, false},
      {"setup/install/tool", "security.capability", capability, 0, true},
  };
  for (const auto& c : cases) {
    std::string path = src + "/" + c.path;
    if (!fs::exists(path)) test::write_file(path, "payload");
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), fs::is_directory(path) ? 0755 : 0640), 0);
  }
  for (const auto& c : cases) {
    std::string path = src + "/" + c.path;
    ASSERT_EQ(::setxattr(path.c_str(), c.name, c.value.data(), c.value.size(), 0), 0)
        << c.path << " " << c.name << " " << std::strerror(errno);
  }
  struct stat source;
  ASSERT_EQ(::stat((src + "/setup/app/secret").c_str(), &source), 0);
  ASSERT_EQ(source.st_mode & 07777, 0660u);
  // A default ACL with a named user: whatever is made below it takes on an ACL of its own.
  std::string inheriting = dir_ / "inheriting";
  fs::create_directory(inheriting);
  const std::string inherited = acl_xattr({{0x01, 7, 0xffffffff},
                                           {0x02, 7, nobody},
                                           {0x04, 5, 0xffffffff},
                                           {0x10, 7, 0xffffffff},
                                           {0x20, 5, 0xffffffff}});
  ASSERT_EQ(::setxattr(inheriting.c_str(), "system.posix_acl_default", inherited.data(),
                       inherited.size(), 0),
            0);
  std::string package = inheriting + "/package";
  std::string out = inheriting + "/out";
  tool_result made = with_key("encrypt", sh_word(src) + " " + sh_word(package));
  ASSERT_EQ(made.status, 0) << made.err;
  tool_result decrypted = with_key("decrypt", sh_word(package) + " " + sh_word(out));
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  for (const std::string& made_dir : {package, out}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(made_dir + "/" + c.path + " " + c.name);
      std::optional<std::string> value = xattr_of(made_dir + "/" + c.path, c.name);
      if (c.kept) {
        EXPECT_TRUE(value == c.value);
      } else {
        EXPECT_EQ(value, std::nullopt);
      }
    }
    struct stat st;
    ASSERT_EQ(::stat((made_dir + "/setup/app/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    // Only the ACLs the source has.
    for (const char* path : {"", "/setup", "/setup/app", "/setup/check", "/setup/app/tool"}) {
      SCOPED_TRACE(made_dir + path);
      EXPECT_EQ(xattr_of(made_dir + path, "system.posix_acl_access"), std::nullopt);
      if (std::string(path) != "/setup/app") {
        EXPECT_EQ(xattr_of(made_dir + path, "system.posix_acl_default"), std::nullopt);
      }
    }
    ASSERT_EQ(::stat((made_dir + "/setup/check").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  EXPECT_EQ(test::read_file(out + "/setup/app/secret"), "payload");
}

TEST_F(PackageToolTest, EncryptRefusesBeforeWritingAnything) {
  std::string src = make_source("src");
  ASSERT_EQ(::mkfifo((src + "/setup/app/fifo").c_str(), 0600), 0);
  test::write_file(src + "/extra", "not part of a package");
  std::string out = dir_ / "out";
  std::string before = snapshot(src);
  tool_result r = with_key("encrypt", sh_word(src) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(src + "/extra is not part of a package"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(src + "/setup/app/fifo is a FIFO"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(snapshot(src), before);
  fs::remove(src + "/extra");
  before = snapshot(src);

  // Inside its own source the package would be copied into itself.
  for (const std::string& inside : {src + "/setup/out", src + "/extra", src + "/setup/install/o"}) {
    SCOPED_TRACE(inside);
    r = with_key("encrypt", sh_word(src) + " " + sh_word(inside));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lies inside"), std::string::npos) << r.err;
  }
  EXPECT_EQ(snapshot(src), before);

  fs::remove(src + "/setup/app/fifo");
  fs::create_directory(out);
  r = with_key("encrypt", sh_word(src) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(out + " exists"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(out));
  fs::remove(out);
  // A summary that cannot be written is a failure (reported once), so no package is left.
  std::string err = dir_ / "err";
  EXPECT_EQ(test::run_shell(std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY +
                            " encrypt --key-store " + sh_word(key_store_) + " " + sh_word(src) +
                            " " + sh_word(out) + " >/dev/full 2>" + sh_word(err)),
            1);
  EXPECT_EQ(test::read_file(err), "Write standard output fail (28:No space left on device)\n");
  EXPECT_FALSE(fs::exists(out));
  test::write_file(src + "/flash.bin", "short");
  r = with_key("encrypt", "--trailer " + sh_word(src) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fewer than its 8-byte trailer"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  // Sizes come from sparse files: a file or a package too large for the device once
  // encrypted is refused by the size it would have.
  fs::resize_file(src + "/flash.bin", (off_t{2} << 30) - 16 + 8);
  r = with_key("encrypt", "--trailer " + sh_word(src) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(src + "/flash.bin would have 2147483656 bytes encrypted, 2 GiB or more"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

TEST_F(PackageToolTest, AFileThatChangesWhileEncryptReadsItFailsTheRun) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"grows", [](const std::string& file) { test::run_shell("echo more >>" + sh_word(file)); }},
      {"is written to", [](const std::string& file) { test::run_shell("touch " + sh_word(file)); }},
      {"changes its mode", [](const std::string& file) { ::chmod(file.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = make_flash_only_source(std::string("src-") + c.name[0]);
    std::string flash = src + "/flash.bin";
    std::string out = dir_ / (std::string("out-") + c.name[0]);
    background_result r = with_key_meanwhile("encrypt", sh_word(src) + " " + sh_word(out), {flash},
                                             [&](pid_t) { c.change(flash); });
    EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.wait_status;
    EXPECT_EQ(r.err, flash + " changed while it was read\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
}

TEST_F(PackageToolTest, AFileThatGrowsPastTheLimitsAfterTheCheckIsStillRefused) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  // The check saw a small flash image; while the setup file is read, the image grows.
  struct {
    const char* name;
    off_t grown;
    std::string reason;
  } cases[] = {
      {"file", off_t{2} << 30, "flash.bin would have 2147483664 bytes encrypted, 2 GiB or more"},
      {"package", (off_t{2} << 30) - (off_t{1} << 20),
       " would need 2148548608 bytes of the ramdisk (each file in whole 4096-byte pages), more "
       "than its 2 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = dir_ / (std::string("src-") + c.name);
    put_handoff_scripts(src, scripts_as::plaintext);
    test::write_file(src + "/setup/a", test::pseudo_random_bytes(2 << 20, 7));
    test::write_file(src + "/flash.bin", "small");
    std::string out = dir_ / (std::string("out-") + c.name);
    background_result r = with_key_meanwhile(
        "encrypt", sh_word(src) + " " + sh_word(out), {src + "/setup/a"},
        [&](pid_t) { EXPECT_EQ(::truncate((src + "/flash.bin").c_str(), c.grown), 0); });
    EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.wait_status;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
}

TEST_F(PackageToolTest, APlaintextDirectorySwappedForALinkBringsNothingFromOutside) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  // install and sign.sf are plaintext directories here. While a file of whichever is walked
  // first is read, setup becomes a link to a tree outside the source.
  std::string src = dir_ / "src";
  std::vector<std::string> inside;
  put_handoff_scripts(src, scripts_as::plaintext);
  for (const char* entry : {"install", "sign.sf"}) {
    fs::create_directories(src + "/setup/" + entry);
    std::string outside = dir_ / "elsewhere/" + entry;
    fs::create_directories(outside);
    test::write_file(outside + "/secret", "not for the package");
    inside.push_back(src + "/setup/" + entry + "/inside");
    test::write_file(inside.back(), "plaintext");
  }
  std::string out = dir_ / "out";
  background_result r =
      with_key_meanwhile("encrypt", sh_word(src) + " " + sh_word(out), inside, [&](pid_t) {
        fs::rename(src + "/setup", src + "/setup-moved");
        fs::create_directory_symlink(dir_ / "elsewhere", src + "/setup");
      });
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 0) << r.err;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    EXPECT_NE(entry.path().filename(), "secret") << entry.path();
  }
  EXPECT_EQ(test::read_file(out + "/setup/install/inside"), "plaintext");
  EXPECT_EQ(test::read_file(out + "/setup/sign.sf/inside"), "plaintext");
}

// Every kind of signal that would end the run, sent by another process. The flash image is
// three chunks long: the chunk in hand when the signal comes is the last one read.
TEST_F(PackageToolTest, AnInterruptedEncryptLeavesNothingAndEndsByItsSignal) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string left_out;
  for (const auto& [signal_number, name] : test::catchable_interruption_signals(left_out)) {
    SCOPED_TRACE(name);
    std::string src = make_flash_only_source("src" + std::to_string(signal_number));
    std::string out = dir_ / ("out" + std::to_string(signal_number));
    background_result r =
        with_key_meanwhile("encrypt", sh_word(src) + " " + sh_word(out), {src + "/flash.bin"},
                           [&](pid_t pid) { ::kill(pid, signal_number); });
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == signal_number)
        << r.wait_status;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.later_reads, 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
  if (!left_out.empty()) GTEST_SKIP() << "not tried: " << left_out;
}

// At a terminal, a run that takes more than a second says how far it has come, on one line
// that it clears before its last line; a file gets no such line. The flash image's first read
// is held for 1.2 s.
TEST_F(PackageToolTest, ALongRunShowsItsProgressOnATerminalOnly) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = make_flash_only_source("src");
  for (streams to : {streams::terminal, streams::files}) {
    bool terminal = to == streams::terminal;
    SCOPED_TRACE(terminal ? "terminal" : "files");
    std::string out = dir_ / (terminal ? "out-terminal" : "out-files");
    background_result r = with_key_meanwhile(
        "encrypt", sh_word(src) + " " + sh_word(out), {src + "/flash.bin"},
        [](pid_t) { ::usleep(1200 * 1000); }, READS_OF_FILES, to);
    EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 0) << r.out << r.err;
    if (terminal) {
      EXPECT_NE(r.out.find("\r\033[Kencrypt: files 2/3, "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(" MiB\r\r\033[Kencrypted 3 files, "), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    }
  }
}

TEST_F(PackageToolTest, AnOutputThatAppearsDuringTheRunGetsNoSummary) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = make_flash_only_source("src");
  std::string out = dir_ / "out";
  background_result r =
      with_key_meanwhile("encrypt", sh_word(src) + " " + sh_word(out), {src + "/flash.bin"},
                         [&](pid_t) { fs::create_directory(out); });
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.wait_status;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Rename fail " + out + " (17:File exists)\n");
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

// A directory of the package being written that is moved elsewhere meanwhile fails the run,
// named by the path it was written at.
TEST_F(PackageToolTest, ADirectoryMovedWhileItIsWrittenIsNamed) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  test::write_file(src + "/flash.bin", "flash");
  fs::create_directories(src + "/setup/a/b");
  test::write_file(src + "/setup/a/b/g", "payload");
  std::string out = dir_ / "out";
  background_result r = with_key_meanwhile(
      "encrypt", sh_word(src) + " " + sh_word(out), {src + "/setup/a/b/g"}, [&](pid_t) {
        std::vector<std::string> temporaries = temporaries_left();
        ASSERT_EQ(temporaries.size(), 1u);
        fs::path temporary = dir_ / temporaries[0];
        fs::rename(temporary / "setup/a/b", temporary / "setup/b");
      });
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.wait_status;
  EXPECT_EQ(r.err, out + "/setup/a/b was moved while it was written\n");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

// In an append-only directory the package is built but cannot be renamed, nor taken away:
// what is left, a whole package, is named after the failure.
TEST_F(PackageToolTest, APackageThatCannotBeRemovedIsNamed) {
  std::string src = make_flash_only_source("src");
  std::string parent = dir_ / "parent";
  fs::create_directory(parent);
  if (!test::set_append_only(parent, true)) GTEST_SKIP() << "no append-only directories here";
  std::string out = parent + "/out";
  tool_result r = with_key("encrypt", sh_word(src) + " " + sh_word(out));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(parent)) left.push_back(entry.path().filename());
  ASSERT_TRUE(test::set_append_only(parent, false));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".fwdecrypt-", 0), 0u) << left[0];
  EXPECT_EQ(r.err, "Rename fail " + out + " (1:Operation not permitted)\nRemove directory fail " +
                       parent + "/" + left[0] + " (1:Operation not permitted)\n");
}

TEST_F(PackageToolTest, NamesOfTheLongestLegalLengthServe) {
  std::string long_name(250, 'n');
  std::string store = dir_ / ("k" + long_name);
  ASSERT_EQ(
      test::run_shell(std::string("printf '%s %s' ") + test::KEY_HEX + " " + test::IV_HEX + " | " +
                      TOOL_RUNNER + " " + KEYTOOL_BINARY + " create " + sh_word(store)),
      0);
  std::string src = make_source("src");
  std::string out = dir_ / ("o" + long_name);
  tool_result r = package_tool("encrypt --key-store " + sh_word(store) + " --trailer " +
                               sh_word(src) + " " + sh_word(out));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(out + "/setup"));
}

TEST_F(PackageToolTest, AFullDiskInTheMiddleLeavesNoPackage) {
  REQUIRE_SANDBOX();
  std::string src = make_source("src");
  std::string before = snapshot(src);
  std::string target = dir_ / "small";
  fs::create_directory(target);
  // 512 KiB cannot hold the megabyte payload: the failure comes after files were written.
  // Room for the temporary directory alone fails the first directory below it, before the
  // link: each failure is reported once, and nothing that only follows from it.
  for (const char* options : {"size=512k", "nr_inodes=2"}) {
    SCOPED_TRACE(options);
    std::string command =
        "unshare --mount sh -c " +
        sh_word(std::string("mount -t tmpfs -o ") + options + " small " + target + " && " +
                TOOL_RUNNER + " " + PACKAGE_BINARY + " encrypt --key-store " + key_store_ + " " +
                src + " " + target + "/out 2>&1; echo status $?; ls -A " + target);
    std::string output = test::shell_output(command);
    std::string::size_type first_line = output.find('\n');
    EXPECT_NE(output.substr(0, first_line).find("(28:No space left on device)"), std::string::npos)
        << output;
    EXPECT_EQ(output.substr(first_line + 1), "status 1\n") << output;
  }
  EXPECT_EQ(snapshot(src), before);
}

// A file-size limit fails the write of the flash image, after a setup tree deeper than any
// path can name was written, with a read-only directory in it: the temporary goes all the
// same, and the run ends with a message rather than by SIGXFSZ. Root runs the tool without
// its power to ignore modes, so that the read-only directory stands in its way as in anyone
// else's.
TEST_F(PackageToolTest, AFileSizeLimitFailsTheRunAndLeavesNoTemporaryOfADeepTree) {
  std::string src = make_flash_only_source("src");
  fs::create_directory(src + "/setup");
  int dir = ::open((src + "/setup").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string level(200, 'd');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(dir, level.c_str(), 0755), 0);
    int below = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(dir = below, 0);
  }
  int file = ::openat(dir, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  EXPECT_EQ(::fchmod(dir, 0555), 0);
  ::close(dir);
  std::string out = dir_ / "out";
  std::string err = dir_ / "err";
  // 1000 blocks (of 512 or 1024 bytes, as the shell counts them) hold the tree, not the image.
  std::string as_owner = ::geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search "
                                            "--inh-caps=-dac_override,-dac_read_search "
                                          : "";
  int status =
      test::run_shell("ulimit -f 1000 && " + as_owner + TOOL_RUNNER + " " + PACKAGE_BINARY +
                      " encrypt --key-store " + sh_word(key_store_) + " " + sh_word(src) + " " +
                      sh_word(out) + " 2>" + sh_word(err) + " </dev/null >/dev/null");
  EXPECT_EQ(status, 1);
  EXPECT_NE(test::read_file(err).find("(27:File too large)"), std::string::npos)
      << test::read_file(err);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  test::run_shell("rm -rf " + sh_word(src));  // deeper than the fixture's clean-up reaches
}

// A package whose summary is printed is on the disk, not only in the page cache: after a
// power loss it is there whole. The disk here is an ext4 image on a loop device, whose
// journal would otherwise commit only after minutes (commit=300), and its data after the
// kernel's 30 s: what the image holds right after the run is what a power loss would leave.
TEST_F(PackageToolTest, APackageIsOnTheDiskWhenItsSummaryIsOut) {
  REQUIRE_LOOP_FILE_SYSTEM("ext4");
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  test::write_file(src + "/setup/payload", test::pseudo_random_bytes(256 << 10, 12));
  std::string work = dir_ / "disk";
  fs::create_directories(work + "/mnt");
  std::string script = "set -e; cd " + sh_word(work) +
                       "; truncate -s 64M img; mkfs.ext4 -q img; "
                       "mount -o loop,commit=300 img mnt; " +
                       TOOL_RUNNER + " " + PACKAGE_BINARY + " encrypt --key-store " +
                       sh_word(key_store_) + " " + sh_word(src) +
                       " mnt/a-package-named-for-the-test >run.out; "
                       "cp img image; cp mnt/a-package-named-for-the-test/setup/payload payload; "
                       "umount mnt";
  ASSERT_EQ(test::run_shell("unshare --mount sh -c " + sh_word(script)), 0);
  std::string image = test::read_file(work + "/image");
  std::string payload = test::read_file(work + "/payload");
  ASSERT_EQ(payload.size(), (256u << 10) + 16);
  for (std::size_t block : {std::size_t{0}, payload.size() / 4096 - 1}) {
    EXPECT_NE(image.find(payload.substr(block * 4096, 4096)), std::string::npos)
        << "block " << block << " of the payload is not on the disk";
  }
  EXPECT_NE(image.find("a-package-named-for-the-test"), std::string::npos)
      << "the package's name is not on the disk";
}

// The device walks trees of any depth by descriptor; encrypt writes them the same way, the
// second path to a file too.
TEST_F(PackageToolTest, HardLinksDeeperThanAPathTakesAreMade) {
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  test::write_file(src + "/flash.bin", "flash image");
  int dir = ::open((src + "/setup").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string name(250, 'd');
  for (int level = 0; level < 20; ++level) {  // 5020 bytes below setup/
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(dir = next, 0);
  }
  int file = ::openat(dir, "first", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ASSERT_EQ(::linkat(dir, "first", dir, "second", 0), 0);
  ::close(dir);
  std::string out = dir_ / "out";
  tool_result r = with_key("encrypt", sh_word(src) + " " + sh_word(out));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::shell_output("find " + sh_word(out) + " -type f -links 2 | wc -l"), "2\n");
  // Trees deeper than a path takes are removed by rm, which goes by descriptor.
  test::run_shell("rm -rf " + sh_word(src) + " " + sh_word(out));
}

// OUT's directory may lie inside SRC by a path the up-front check cannot see, through a bind
// mount: the walk knows the package being written by its device and inode.
TEST_F(PackageToolTest, APackageWrittenInsideItsSourceIsNeverWalked) {
  REQUIRE_SANDBOX();
  std::string src = make_source("src");
  std::string bound = dir_ / "bound";
  fs::create_directory(bound);
  std::string output =
      encrypt_after_mount("mount --bind " + src + "/setup/app " + bound, src, bound + "/out");
  EXPECT_NE(
      output.find(bound + "/out lies inside " + src + " (as " + src + "/setup/app/.fwdecrypt-"),
      std::string::npos)
      << output;
  EXPECT_NE(output.find("): the package would be written into its source\nstatus 1\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(test::shell_output("find " + sh_word(src) + " -name '.fwdecrypt-*'"), "");
}

// The same directory as SRC under another path: OUT would be made in SRC itself, beside the
// walk rather than inside it. Refused before anything is made.
TEST_F(PackageToolTest, AnOutputBesideItsSourceThroughABindMountIsRefused) {
  REQUIRE_SANDBOX();
  std::string src = make_source("src");
  std::string before = snapshot(src);
  std::string bound = dir_ / "bound";
  fs::create_directory(bound);
  std::string output =
      encrypt_after_mount("mount --bind " + src + " " + bound, src, bound + "/out");
  EXPECT_EQ(output, bound + "/out lies inside " + src +
                        ": the package would be written into its source\nstatus 1\n");
  EXPECT_EQ(snapshot(src), before);
}

// The temporary is gone when the message is read: a failed write names the path the file
// would have had under OUT.
TEST_F(PackageToolTest, AFailedWriteNamesThePathUnderOut) {
  REQUIRE_SANDBOX();
  std::string src = make_source("src");
  std::string target = dir_ / "small";
  fs::create_directory(target);
  std::string output =
      encrypt_after_mount("mount -t tmpfs -o size=512k small " + target, src, target + "/out");
  // The megabyte file comes first by either of its two paths, as the listing gives them.
  std::string file = "(bin/daemon|daemon-again)";
  EXPECT_TRUE(
      std::regex_match(output, std::regex("Write file fail " + target + "/out/setup/app/" + file +
                                          " \\(28:No space left on device\\)\n" + "status 1\n")))
      << output;
}

// An output directory that cannot be made is named as given: its temporary never existed.
TEST_F(PackageToolTest, AnOutputThatCannotBeMadeIsNamedAsGiven) {
  std::string src = make_source("src");
  std::string out = dir_ / "missing/out";
  tool_result r = with_key("encrypt", sh_word(src) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Create directory fail " + out + " (2:No such file or directory)\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace fwdecrypt::e2e
