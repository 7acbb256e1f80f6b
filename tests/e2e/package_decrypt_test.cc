// SPDX-License-Identifier: Apache-2.0
// fwdecrypt-package decrypt as firmware engineers run it: OUT is made of DIR, which is only read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// The last line of a run that made OUT.
std::string summary_start(const std::string& out) { return "into " + out + "; "; }

TEST_F(PackageToolTest, DecryptMakesOutAndLeavesDirAsItWas) {
  std::string src = make_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", "--trailer " + sh_word(src) + " " + sh_word(pkg)).status, 0);
  std::string before = snapshot(pkg);
  // Listing a directory touches its access time where it is not newer than its modification.
  ASSERT_EQ(test::run_shell("touch -a -d '2001-01-01 01:01:01' " + sh_word(pkg)), 0);
  std::string times = test::shell_output("stat -c '%X %Y' " + sh_word(pkg));
  std::string out = dir_ / "out";
  tool_result r = with_key("decrypt", "--trailer " + sh_word(pkg) + " " + sh_word(out));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The device's lines, then the summary.
  EXPECT_NE(r.out.find("Skip symbolic link " + pkg + "/setup/app/daemon-link\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Already decrypted " + pkg + "/setup/app/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("decrypted 6 files, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(summary_start(out) + "key fingerprint "), std::string::npos) << r.out;
  EXPECT_EQ(snapshot(pkg), before);
  // What the device leaves: every file as it was made, the trailer cut off, the hard links one
  // file, modes, times and links kept.
  std::string flash = test::read_file(src + "/flash.bin");
  EXPECT_TRUE(test::read_file(out + "/flash.bin") == flash.substr(0, flash.size() - 8));
  for (const char* file :
       {"setup/check", "setup/patch", "setup/app/bin/daemon", "setup/app/etc/sign.sf",
        "setup/app/etc/empty", "setup/install/installer", "setup/sign.sf", "setup/manifest.mf"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(test::read_file(out + "/" + file) == test::read_file(src + "/" + file));
    EXPECT_EQ(fs::status(out + "/" + file).permissions(),
              fs::status(src + "/" + file).permissions());
  }
  EXPECT_TRUE(fs::equivalent(out + "/setup/app/bin/daemon", out + "/setup/app/daemon-again"));
  EXPECT_EQ(fs::read_symlink(out + "/setup/app/daemon-link"), "bin/daemon");
  EXPECT_EQ(fs::last_write_time(out + "/setup/app/etc"),
            fs::last_write_time(src + "/setup/app/etc"));
  EXPECT_EQ(test::shell_output("stat -c '%X %Y' " + sh_word(out)), times);
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

TEST_F(PackageToolTest, DecryptSaysWhenTheFlashImageIsForTheOtherKindOfDevice) {
  std::string dir = dir_ / "package";
  fs::create_directories(dir);
  std::string flash = test::openssl_encrypt("flash image") + "TRAILER!";
  test::write_file(dir + "/flash.bin", flash);
  std::string out = dir_ / "out";
  tool_result r = with_key("decrypt", sh_word(dir) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("wrong final block length"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("decrypted ")),
            "Decrypt fail " + dir + "/flash.bin\n" + dir +
                "/flash.bin: made for a device without the verifier (it ends in a "
                "trailer): --trailer\n");
  EXPECT_NE(r.out.find("decrypted 0 files, 0 bytes of plaintext, " + summary_start(out) +
                       "1 left as it was, since the device would fail it; key fingerprint "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(test::read_file(dir + "/flash.bin"), flash);
  EXPECT_EQ(test::read_file(out + "/flash.bin"), flash);
}

// A file the device would fail goes into OUT as it was, and OUT is still made: the status and
// the last line tell a script so. Each fails as the device fails it, by the step where it
// does, and keeps every byte.
TEST_F(PackageToolTest, AFileTheDeviceWouldFailIsInOutAsItWas) {
  struct {
    const char* name;
    std::string bytes;
    const char* said;  // on standard error, or on standard output before "Decrypt fail"
    bool said_on_output;
  } cases[] = {
      {"cut", test::openssl_encrypt("a payload of some length").substr(0, 20),
       "wrong final block length", false},
      {"damaged", test::pseudo_random_bytes(32, 3), "bad decrypt", false},
      {"empty", "", "Mmap file fail ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pkg = dir_ / (std::string("pkg-") + c.name);
    fs::create_directories(pkg + "/setup");
    test::write_file(pkg + "/setup/good", test::openssl_encrypt("good"));
    test::write_file(pkg + "/setup/" + c.name, c.bytes);
    // A second path: the device fails it again, and it is still one file.
    fs::create_hard_link(pkg + "/setup/" + c.name, pkg + "/setup/again");
    std::string out = dir_ / (std::string("out-") + c.name);
    tool_result r = with_key("decrypt", sh_word(pkg) + " " + sh_word(out));
    EXPECT_EQ(r.status, 1);
    if (c.said_on_output) {
      EXPECT_LT(r.out.find(c.said), r.out.find("Decrypt fail ")) << r.out;
    } else {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    for (const std::string& name : {std::string(c.name), std::string("again")}) {
      EXPECT_NE(r.out.find("Decrypt fail " + pkg + "/setup/" + name + "\n"), std::string::npos)
          << r.out;
    }
    EXPECT_TRUE(fs::equivalent(out + "/setup/" + c.name, out + "/setup/again"));
    std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_EQ(last.rfind("decrypted 1 files, 4 bytes of plaintext, " + summary_start(out) +
                             "1 left as it was, since the device would fail it; ",
                         0),
              0u)
        << r.out;
    EXPECT_TRUE(test::read_file(out + "/setup/" + c.name) == c.bytes);
    EXPECT_TRUE(test::read_file(pkg + "/setup/" + c.name) == c.bytes);
    EXPECT_EQ(test::read_file(out + "/setup/good"), "good");
  }
}

// A flash image shorter than its trailer fails on the device with nothing but "Decrypt fail";
// the engineers' tool says why.
TEST_F(PackageToolTest, DecryptSaysWhenTheFlashImageIsShorterThanItsTrailer) {
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg);
  test::write_file(pkg + "/flash.bin", "short");
  std::string out = dir_ / "out";
  tool_result r = with_key("decrypt", "--trailer " + sh_word(pkg) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, r.out.find("decrypted ")),
            "Decrypt fail " + pkg + "/flash.bin\n" + pkg +
                "/flash.bin has 5 bytes, fewer than its 8-byte trailer\n");
  EXPECT_EQ(test::read_file(pkg + "/flash.bin"), "short");
  EXPECT_EQ(test::read_file(out + "/flash.bin"), "short");
}

TEST_F(PackageToolTest, DecryptInPlaceIsAUsageErrorThatShowsTheNewForm) {
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg + "/setup");
  std::string ciphertext = test::openssl_encrypt("payload");
  test::write_file(pkg + "/setup/payload", ciphertext);
  tool_result r = with_key("decrypt", sh_word(pkg));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  std::string first_line = r.err.substr(0, r.err.find('\n'));
  EXPECT_NE(
      first_line.find("fwdecrypt-package decrypt --key-store PATH [--trailer] [--json] DIR OUT"),
      std::string::npos)
      << r.err;
  EXPECT_TRUE(test::read_file(pkg + "/setup/payload") == ciphertext);
}

// cp -al makes a copy whose files are the original's, and a second shell may link a file from
// outside while the run reads it: neither matters, since nothing in DIR is written. Inside DIR,
// hard links come out as the device leaves them: one file, plaintext, whichever path the
// listing gives first, a plaintext entry's included.
TEST_F(PackageToolTest, LinksFromOutsideSeeNoChangeAndLinksInsideStayOneFile) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg + "/setup/install");
  test::write_file(pkg + "/setup/check", test::openssl_encrypt("check"));
  test::write_file(pkg + "/setup/a", test::openssl_encrypt(test::pseudo_random_bytes(2 << 20, 7)));
  test::write_file(pkg + "/flash.bin", test::openssl_encrypt("flash image"));
  fs::create_hard_link(pkg + "/setup/check", pkg + "/setup/check-again");
  fs::create_hard_link(pkg + "/setup/check", pkg + "/setup/install/check");
  test::write_file(pkg + "/setup/sign.sf", "SIGNATURE");
  fs::create_hard_link(pkg + "/setup/sign.sf", dir_ / "sign.sf");
  std::string copy = dir_ / "copy";
  ASSERT_EQ(test::run_shell("cp -al " + sh_word(pkg) + " " + sh_word(copy)), 0);
  std::string before = snapshot(pkg);
  std::string outside = dir_ / "outside";
  std::string out = dir_ / "out";
  background_result r =
      with_key_meanwhile("decrypt", sh_word(copy) + " " + sh_word(out), {copy + "/setup/a"},
                         [&](pid_t) { fs::create_hard_link(copy + "/flash.bin", outside); });
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 0)
      << r.wait_status << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Already decrypted " + copy + "/setup/check", 0), 0u) << r.out;
  EXPECT_EQ(test::read_file(outside), test::read_file(pkg + "/flash.bin"));
  fs::remove(outside);
  EXPECT_EQ(snapshot(pkg), before);
  EXPECT_EQ(test::read_file(out + "/flash.bin"), "flash image");
  EXPECT_EQ(test::read_file(out + "/setup/install/check"), "check");
  EXPECT_TRUE(fs::equivalent(out + "/setup/check", out + "/setup/install/check"));
  EXPECT_TRUE(fs::equivalent(out + "/setup/check", out + "/setup/check-again"));
  EXPECT_EQ(test::read_file(out + "/setup/sign.sf"), "SIGNATURE");
}

// The device decrypts the flash image by its path after the tree: a second path to it is one
// file with it, decrypted by the flash image's trailer rule where the device meets it there
// first, by the tree's where the tree has it.
TEST_F(PackageToolTest, AFlashImageWithFurtherPathsComesOutAsTheDeviceLeavesIt) {
  struct {
    const char* name;
    const char* linked;  // the flash image's second path
    std::string flash_bytes;
    std::string flash_out;
    const char* said;
  } cases[] = {
      {"plaintext entry", "setup/install/flash-copy",
       test::openssl_encrypt("flash image") + "TRAILER!", "flash image", ""},
      {"setup tree", "setup/fw", test::openssl_encrypt("payload"), "payload", "Already decrypted "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pkg = dir_ / ("pkg " + std::string(c.name));
    fs::create_directories(pkg + "/setup/install");
    test::write_file(pkg + "/setup/check", test::openssl_encrypt("check"));
    test::write_file(pkg + "/flash.bin", c.flash_bytes);
    fs::create_hard_link(pkg + "/flash.bin", pkg + "/" + c.linked);
    std::string out = dir_ / ("out " + std::string(c.name));
    tool_result r = with_key("decrypt", "--trailer " + sh_word(pkg) + " " + sh_word(out));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The device's only line is its own at the flash image, where it has met the file before:
    // its walk does not look inside a plaintext entry.
    std::string said = *c.said != '\0' ? c.said + pkg + "/flash.bin\n" : "";
    EXPECT_EQ(r.out.substr(0, r.out.rfind("decrypted ")), said) << r.out;
    EXPECT_EQ(test::read_file(out + "/flash.bin"), c.flash_out);
    EXPECT_TRUE(fs::equivalent(out + "/flash.bin", out + "/" + c.linked));
  }
}

// Root opens any directory, so the tool runs as an ordinary user who owns the key store and
// the package. A directory whose files cannot be read leaves nothing made: the device would
// go on without a word of status, and an engineer must not take OUT for the whole package.
TEST_F(PackageToolTest, DecryptMakesNothingWhenASubdirectoryCannotBeOpened) {
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup/closed");
  fs::create_directories(dir + "/setup/open");
  test::write_file(dir + "/setup/closed/payload", test::openssl_encrypt("closed payload"));
  test::write_file(dir + "/setup/open/payload", test::openssl_encrypt("open payload"));
  test::write_file(dir + "/flash.bin", test::openssl_encrypt("flash image"));
  fs::permissions(dir + "/setup/closed", fs::perms::none);
  // A copy of the tool: that user may not reach the build directory.
  std::string tool = dir_ / "fwdecrypt-package";
  fs::copy_file(PACKAGE_BINARY, tool);
  std::string as_user;
  if (::geteuid() == 0) {
    ASSERT_EQ(test::run_shell("chown -R 65534:65534 " + sh_word(dir_.path())), 0);
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  std::string out = dir_ / "out";
  std::string err = dir_ / "tool.err";
  std::string before = snapshot(dir);
  int status = test::run_shell(
      as_user + TOOL_RUNNER + " " + sh_word(tool) + " decrypt --key-store " + sh_word(key_store_) +
      " " + sh_word(dir) + " " + sh_word(out) + " >/dev/null 2>" + sh_word(err) + " </dev/null");
  fs::permissions(dir + "/setup/closed", fs::perms::owner_all);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(test::read_file(err),
            "Open directory fail " + dir + "/setup/closed (13:Permission denied)\n");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  fs::permissions(dir + "/setup/closed", fs::perms::none);
  EXPECT_EQ(snapshot(dir), before);
  fs::permissions(dir + "/setup/closed", fs::perms::owner_all);
}

// A signal while a file is read: nothing is left, DIR keeps every byte, and no file is read
// after the signal, the next setup file included. Only SIGKILL cannot be caught: it leaves the
// temporary tree beside OUT, and DIR as it was all the same.
TEST_F(PackageToolTest, AnInterruptedDecryptLeavesNothingAndDirAsItWas) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  test::write_file(src + "/setup/one", test::pseudo_random_bytes((3 << 20) + 5, 8));
  test::write_file(src + "/setup/two", test::pseudo_random_bytes((2 << 20) + 1, 9));
  test::write_file(src + "/flash.bin", test::pseudo_random_bytes(70000, 10));
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  std::string before = snapshot(pkg);
  for (int signal_number : {SIGINT, SIGTERM, SIGPWR, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    std::string out = dir_ / ("out" + std::to_string(signal_number));
    background_result r = with_key_meanwhile("decrypt", sh_word(pkg) + " " + sh_word(out),
                                             {pkg + "/setup/one", pkg + "/setup/two"},
                                             [&](pid_t pid) { ::kill(pid, signal_number); });
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == signal_number)
        << r.wait_status;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.later_reads, 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(snapshot(pkg), before);
    std::vector<std::string> left = temporaries_left();
    if (signal_number == SIGKILL) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].rfind(".fwdecrypt-", 0), 0u) << left[0];
      fs::remove_all(dir_ / left[0]);
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }
  }
}

// What was printed before a signal reaches a file: the device's lines of the files done.
TEST_F(PackageToolTest, AnInterruptedDecryptKeepsTheLinesPrintedBeforeIt) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg + "/setup");
  test::write_file(pkg + "/setup/damaged", test::pseudo_random_bytes(32, 3));
  test::write_file(pkg + "/flash.bin", test::openssl_encrypt("flash image"));
  std::string out = dir_ / "out";
  background_result r =
      with_key_meanwhile("decrypt", sh_word(pkg) + " " + sh_word(out), {pkg + "/flash.bin"},
                         [&](pid_t pid) { ::kill(pid, SIGTERM); });
  EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == SIGTERM) << r.wait_status;
  EXPECT_EQ(r.out, "Decrypt fail " + pkg + "/setup/damaged\n");
  EXPECT_FALSE(fs::exists(out));
}

// A log reader that stops reading holds a write of standard output: a signal still ends the
// run then, taking its temporary away, rather than once the reader goes.
TEST_F(PackageToolTest, ASignalEndsARunHeldByAReaderThatDoesNotRead) {
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg + "/setup");
  // Far more lines than a pipe holds: the device reports every link.
  for (int i = 0; i < 3000; ++i) {
    fs::create_symlink("x", pkg + "/setup/a-link-with-a-name-of-some-length-" + std::to_string(i));
  }
  test::write_file(pkg + "/flash.bin", test::openssl_encrypt("flash image"));
  std::string script = "cd " + sh_word(dir_.path()) +
                       " || exit 1; mkfifo lines; sleep 60 <lines & holder=$!; " + TOOL_RUNNER +
                       " " + PACKAGE_BINARY + " decrypt --key-store " + sh_word(key_store_) +
                       " pkg out >lines 2>/dev/null & tool=$!; i=0; " +
                       "until grep -q pipe /proc/$tool/wchan 2>/dev/null || [ $i -ge 200 ]; do " +
                       "sleep 0.1; i=$((i + 1)); done; kill -TERM $tool; i=0; " +
                       "while ls -A | grep -q '^[.]fwdecrypt-' && [ $i -lt 50 ]; do sleep 0.1; "
                       "i=$((i + 1)); done; " +
                       "ls -A >left; kill $holder; wait $tool; echo $? >status";
  ASSERT_EQ(test::run_shell(script), 0);
  std::string left = test::read_file(dir_ / "left");
  EXPECT_EQ(left.find(".fwdecrypt-"), std::string::npos) << left;
  EXPECT_EQ(left.find("out\n"), std::string::npos) << left;
  EXPECT_EQ(test::read_file(dir_ / "status"), std::to_string(128 + SIGTERM) + "\n");
}

// Both commands that make a package print their last line only once it stands; a signal that
// comes while its name is written to disk takes it away again.
TEST_F(PackageToolTest, ASignalBeforeTheSummaryTakesOutAway) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = make_flash_only_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  for (const auto& [command, dir] : {std::pair{"encrypt", src}, std::pair{"decrypt", pkg}}) {
    SCOPED_TRACE(command);
    std::string parent = dir_ / (std::string("made-by-") + command);
    fs::create_directories(parent);
    std::string out = parent + "/out";
    // The first opening of OUT's directory is the flush of its new name.
    background_result r = with_key_meanwhile(
        command, sh_word(dir) + " " + sh_word(out), {parent},
        [&](pid_t pid) { ::kill(pid, SIGTERM); }, OPENS_OF_DIRECTORIES);
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == SIGTERM)
        << r.wait_status << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(fs::is_empty(parent));
  }
}

// Decrypting takes room for the whole package beside it. On a full disk, copy-on-write (btrfs,
// a reflinked copy on XFS, an overlay on btrfs) or not, a write fails as writes do, the run
// ends with status 1 and leaves nothing, never dying by SIGBUS; with room, the same run makes
// OUT. DIR keeps every byte either way.
TEST_F(PackageToolTest, DecryptOnAFullDiskLeavesNothingAndDirWhole) {
  struct {
    const char* kind;
    const char* image_size;  // what mkfs accepts as the smallest
    const char* copy;        // makes the package decrypted, DIR, of pkg
    const char* dir;         // DIR and OUT as the run names them
    const char* out;
  } cases[] = {
      {"xfs", "320M", "cp -a --reflink=always pkg copy", "copy", "out"},
      {"btrfs", "256M", "cp -a --reflink=always pkg copy", "copy", "out"},
      {"btrfs", "256M",
       "mkdir lower upper work merged && mv pkg lower/copy && "
       "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged",
       "merged/copy", "merged/out"},
  };
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  std::string one = test::pseudo_random_bytes(12 << 20, 11);
  std::string two = test::pseudo_random_bytes(12 << 20, 12);
  test::write_file(src + "/setup/one", one);
  test::write_file(src + "/setup/two", two);
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    REQUIRE_LOOP_FILE_SYSTEM(c.kind);
    std::string work = dir_ / (std::string(c.kind) + std::to_string(++n));
    fs::create_directories(work + "/mnt");
    std::string dir = c.dir;
    std::string out = c.out;
    std::string decrypt = std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY +
                          " decrypt --key-store " + sh_word(key_store_) + " " + dir + " " + out;
    std::string sums = "(cd " + dir + " && find . -type f -print0 | sort -z | xargs -0r sha256sum)";
    // Full, then with room again: each run's output and status, what is left beside OUT, and
    // DIR's files before and after.
    std::string script =
        "set -e; cd " + sh_word(work) + "; truncate -s " + c.image_size + " img; mkfs." + c.kind +
        " -q img >/dev/null 2>&1; mount -o loop img mnt; cp -a " + sh_word(pkg) +
        " mnt/pkg; cd mnt; " + c.copy + "; " + sums + " >../dir.before; " +
        "dd if=/dev/zero of=filler bs=1M 2>/dev/null || true; sync; " + decrypt +
        " >../full.out 2>&1 || echo status $? >>../full.out; ls -A $(dirname " + out +
        ") >../full.ls; rm filler; sync; " + decrypt +
        " >../room.out 2>&1 || echo status $? >>../room.out; cp " + out + "/setup/one " + out +
        "/setup/two ..; " + sums + " >../dir.after; cd ..; umount -R mnt";
    ASSERT_EQ(test::run_shell("unshare --mount sh -c " + sh_word(script)), 0);
    std::string full = test::read_file(work + "/full.out");
    EXPECT_NE(full.find("Write file fail " + out + "/setup/"), std::string::npos) << full;
    EXPECT_NE(full.find("(28:No space left on device)\nstatus 1\n"), std::string::npos) << full;
    EXPECT_EQ(full.find("decrypted "), std::string::npos) << full;
    std::string listing = test::read_file(work + "/full.ls");
    EXPECT_EQ(listing.find("out\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(".fwdecrypt-"), std::string::npos) << listing;
    std::string room = test::read_file(work + "/room.out");
    EXPECT_EQ(room.rfind("decrypted 4 files, ", 0), 0u) << room;
    EXPECT_TRUE(test::read_file(work + "/one") == one);
    EXPECT_TRUE(test::read_file(work + "/two") == two);
    std::string before = test::read_file(work + "/dir.before");
    EXPECT_NE(before, "");
    EXPECT_EQ(test::read_file(work + "/dir.after"), before);
  }
}

// A line the run prints while the progress line is shown takes the line away first: a
// shorter line printed over it would keep its tail. The first read of a script is held for
// 1.2 s; the flash image, read after it, fails the device's padding check.
TEST_F(PackageToolTest, ALinePrintedOverTheProgressLineClearsItFirst) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = make_flash_only_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  std::string flash = test::read_file(pkg + "/flash.bin");
  flash[flash.size() - 20] ^= 0x40;
  test::write_file(pkg + "/flash.bin", flash);
  std::string out = dir_ / "out";
  background_result r = with_key_meanwhile(
      "decrypt", sh_word(pkg) + " " + sh_word(out), {pkg + "/setup/check", pkg + "/setup/patch"},
      [](pid_t) { ::usleep(1200 * 1000); }, READS_OF_FILES, streams::terminal);
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.out;
  EXPECT_NE(r.out.find("Decrypt fail " + pkg + "/flash.bin"), std::string::npos) << r.out;
  std::string::size_type drawn = r.out.find(" MiB\r");
  ASSERT_NE(drawn, std::string::npos) << r.out;
  for (; drawn != std::string::npos; drawn = r.out.find(" MiB\r", drawn + 1)) {
    EXPECT_EQ(r.out.compare(drawn + 5, 4, "\r\033[K"), 0) << r.out.substr(drawn);
  }
}

}  // namespace
}  // namespace fwdecrypt::e2e
