// fwdecrypt-package as firmware engineers run it, and its packages on the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <vector>

#include "e2e/sandbox.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

std::string sh_word(const std::string& word) { return "'" + word + "'"; }

struct tool_result {
  int status;
  std::string out;
  std::string err;
};

class PackageToolTest : public ::testing::Test {
 protected:
  PackageToolTest() {
    std::string command = std::string("printf '%s %s' ") + test::KEY_HEX + " " + test::IV_HEX +
                          " | " + TOOL_RUNNER + " " + KEYTOOL_BINARY + " create " +
                          sh_word(key_store_);
    EXPECT_EQ(test::run_shell(command), 0);
  }

  tool_result package_tool(const std::string& arguments) {
    std::string out = dir_ / "tool.out";
    std::string err = dir_ / "tool.err";
    int status = test::run_shell(std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY + " " + arguments +
                                 " >" + sh_word(out) + " 2>" + sh_word(err) + " </dev/null");
    return {status, test::read_file(out), test::read_file(err)};
  }

  tool_result with_key(const std::string& command, const std::string& operands) {
    return package_tool(command + " --key-store " + sh_word(key_store_) + " " + operands);
  }

  // A plaintext package: scripts, payload two levels deep with a deeper sign.sf, the four
  // plaintext entries (install a directory), a link, a hard-linked pair and a flash image.
  std::string make_source(const std::string& name) {
    std::string src = dir_ / name;
    auto put = [&](const std::string& relative, const std::string& contents, mode_t mode) {
      fs::create_directories(fs::path(src + "/" + relative).parent_path());
      test::write_file(src + "/" + relative, contents);
      ::chmod((src + "/" + relative).c_str(), mode);
    };
    put("setup/check", "#!/bin/sh\necho check ran\necho check >>\"$RECORD/order\"\n", 0755);
    put("setup/patch", "#!/bin/sh\necho patch ran\necho patch >>\"$RECORD/order\"\n", 0750);
    put("setup/app/bin/daemon", test::pseudo_random_bytes(1024 * 1024 + 7, 1), 0755);
    put("setup/app/etc/sign.sf", "a signature two levels down is payload", 0600);
    put("setup/app/etc/empty", "", 0644);
    put("setup/install/installer", "#!/bin/sh\n", 0755);
    put("setup/release-list", "release 2.0\n", 0644);
    put("setup/sign.sf", "SIGNATURE", 0644);
    put("setup/manifest.mf", "MANIFEST", 0644);
    put("flash.bin", test::pseudo_random_bytes(300000, 2) + "TRAILER!", 0644);
    fs::create_symlink("bin/daemon", src + "/setup/app/daemon-link");
    fs::create_hard_link(src + "/setup/app/bin/daemon", src + "/setup/app/daemon-again");
    EXPECT_EQ(test::run_shell("touch -d '2020-02-02 02:02:02' " + sh_word(src + "/setup/app/etc")),
              0);
    return src;
  }

  // Whether a read can be held while a test acts: fanotify permission events need root, and
  // qemu-user (the cross builds' test runner) has none.
  static bool reads_can_be_held() {
    int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  // Runs the tool in the background; its first read of one of watched waits (a fanotify
  // permission event) while meanwhile runs, given its process id. Returns its wait status,
  // with its outputs, and how many reads of watched came after that first one.
  struct background_result {
    int wait_status;
    std::string out;
    std::string err;
    int later_reads = 0;
  };
  background_result with_key_meanwhile(const std::string& command, const std::string& operands,
                                       const std::vector<std::string>& watched,
                                       const std::function<void(pid_t)>& meanwhile) {
    std::string out = dir_ / "tool.out";
    std::string err = dir_ / "tool.err";
    std::string line = std::string("exec ") + TOOL_RUNNER + " " + PACKAGE_BINARY + " " + command +
                       " --key-store " + sh_word(key_store_) + " " + operands + " >" +
                       sh_word(out) + " 2>" + sh_word(err) + " </dev/null";
    int watcher = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(watcher, 0) << "fanotify needs root";
    for (const std::string& file : watched) {
      EXPECT_EQ(::fanotify_mark(watcher, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()), 0)
          << file;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct pollfd ready = {watcher, POLLIN, 0};
    bool read_watched = ::poll(&ready, 1, 60000) == 1;
    EXPECT_TRUE(read_watched) << "the tool never read a watched file";
    struct fanotify_event_metadata event {};
    if (read_watched &&
        ::read(watcher, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
      meanwhile(pid);
      struct fanotify_response allow = {event.fd, FAN_ALLOW};
      EXPECT_EQ(::write(watcher, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
      ::close(event.fd);
    }
    // Later reads are allowed as they come, and counted, until the tool ends.
    int status = 0;
    int later_reads = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0) {
      if (::poll(&ready, 1, 20) != 1) continue;
      if (::read(watcher, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) break;
      struct fanotify_response allow = {event.fd, FAN_ALLOW};
      EXPECT_EQ(::write(watcher, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
      ::close(event.fd);
      ++later_reads;
    }
    ::close(watcher);
    if (ended == 0) {
      EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    }
    return {status, test::read_file(out), test::read_file(err), later_reads};
  }

  // A package whose only file is a flash image of several chunks.
  std::string make_flash_only_source(const std::string& name) {
    std::string src = dir_ / name;
    fs::create_directories(src);
    test::write_file(src + "/flash.bin", test::pseudo_random_bytes(3 << 20, 5));
    return src;
  }

  // What a run left beside its output (named out...) under a temporary name, of this form or
  // of the earlier OUT.XXXXXX.
  std::vector<std::string> temporaries_left() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      bool earlier_form = name.rfind("out", 0) == 0 && name.find('.') != std::string::npos;
      if (name.rfind(".fwdecrypt-", 0) == 0 || earlier_form) left.push_back(name);
    }
    return left;
  }

  // Names, types, modes, sizes, link counts, times and contents of everything below dir.
  static std::string snapshot(const std::string& dir) {
    return test::shell_output("cd " + sh_word(dir) +
                              " && find . -printf '%p %y %m %s %n %T@ %l\\n' | sort && "
                              "find . -type f -print0 | sort -z | xargs -0r sha256sum");
  }

  // encrypt of src into out, run in a mount namespace of its own after mount (a command);
  // returns its output, both streams, and a last line "status N".
  std::string encrypt_after_mount(const std::string& mount, const std::string& src,
                                  const std::string& out) {
    return test::shell_output("unshare --mount sh -c " +
                              sh_word(mount + " && " + TOOL_RUNNER + " " + PACKAGE_BINARY +
                                      " encrypt --key-store " + key_store_ + " " + src + " " + out +
                                      " 2>&1; echo status $?"));
  }

  test::temp_dir dir_;
  std::string key_store_ = dir_ / "keystore";
};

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

TEST_F(PackageToolTest, AnOpensslPackageVerifiesAndDecrypts) {
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup/app");
  test::write_file(dir + "/setup/check", test::openssl_encrypt("check"));
  test::write_file(dir + "/setup/app/payload", test::openssl_encrypt("payload"));
  test::write_file(dir + "/setup/sign.sf", "SIGNATURE");
  test::write_file(dir + "/flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  tool_result verified = with_key("verify", "--trailer " + sh_word(dir + "/"));
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("all 3 files pass"), std::string::npos) << verified.out;
  tool_result decrypted = with_key("decrypt", "--trailer " + sh_word(dir));
  EXPECT_EQ(decrypted.status, 0) << decrypted.out << decrypted.err;
  EXPECT_EQ(decrypted.out + decrypted.err, "");
  EXPECT_EQ(test::read_file(dir + "/setup/check"), "check");
  EXPECT_EQ(test::read_file(dir + "/setup/app/payload"), "payload");
  EXPECT_EQ(test::read_file(dir + "/setup/sign.sf"), "SIGNATURE");
  EXPECT_EQ(test::read_file(dir + "/flash.bin"), "flash image");
}

TEST_F(PackageToolTest, DecryptSaysWhenTheFlashImageIsForTheOtherKindOfDevice) {
  std::string dir = dir_ / "package";
  fs::create_directories(dir);
  std::string flash = test::openssl_encrypt("flash image") + "TRAILER!";
  test::write_file(dir + "/flash.bin", flash);
  tool_result r = with_key("decrypt", sh_word(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("wrong final block length"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "Decrypt fail " + dir + "/flash.bin\n" + dir +
                       "/flash.bin: made for a device without the verifier (it ends in a "
                       "trailer): --trailer\n");
  EXPECT_EQ(test::read_file(dir + "/flash.bin"), flash);
}

// cp -al makes a copy whose files are the original's: decrypting the copy in place would turn
// the original into plaintext as well.
TEST_F(PackageToolTest, DecryptRefusesFilesLinkedFromOutsideAndWritesNothing) {
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg + "/setup/install");
  test::write_file(pkg + "/setup/check", test::openssl_encrypt("check"));
  test::write_file(pkg + "/setup/patch", test::openssl_encrypt("patch"));
  test::write_file(pkg + "/flash.bin", test::openssl_encrypt("flash image"));
  // Second paths inside the package, one of them in a plaintext entry; and a plaintext file
  // linked from outside, which the device never writes.
  fs::create_hard_link(pkg + "/setup/check", pkg + "/setup/check-again");
  fs::create_hard_link(pkg + "/setup/check", pkg + "/setup/install/check");
  test::write_file(pkg + "/setup/sign.sf", "SIGNATURE");
  fs::create_hard_link(pkg + "/setup/sign.sf", dir_ / "sign.sf");
  std::string copy = dir_ / "copy";
  ASSERT_EQ(test::run_shell("cp -al " + sh_word(pkg) + " " + sh_word(copy)), 0);
  std::string before = snapshot(pkg);

  tool_result refused = with_key("decrypt", sh_word(copy));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  // The file is named once, by whichever of its paths the listing gives first.
  std::string err = std::regex_replace(refused.err, std::regex("/check-again "), "/check ");
  for (const std::string& line : {copy + "/setup/check has 6 links, only 3 of them inside " + copy,
                                  copy + "/setup/patch has 2 links, only 1 of them inside " + copy,
                                  copy + "/flash.bin has 2 links, only 1 of them inside " + copy}) {
    EXPECT_NE(
        err.find(line + ": decrypting it in place would change it outside " + copy + " too\n"),
        std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << refused.err;
  EXPECT_EQ(snapshot(pkg), before);

  fs::remove_all(copy);
  tool_result r = with_key("decrypt", sh_word(pkg));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Already decrypted " + pkg + "/setup/check", 0), 0u) << r.out;
  EXPECT_EQ(test::read_file(pkg + "/setup/install/check"), "check");
  EXPECT_EQ(test::read_file(pkg + "/setup/patch"), "patch");
  EXPECT_EQ(test::read_file(pkg + "/flash.bin"), "flash image");
}

// A file name may hold a newline; a log line is read as the start of a message. Each line
// must be the tool's own, so the host tools show such names escaped where the device does not.
TEST_F(PackageToolTest, ControlCharactersInNamesForgeNoLine) {
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg + "/setup");
  test::write_file(pkg + "/setup/good", test::openssl_encrypt("good"));
  fs::create_hard_link(pkg + "/setup/good", pkg + "/setup/evil\nDecrypt fail innocent");
  fs::create_symlink("good", pkg + "/setup/link\nDecrypt fail innocent");
  test::write_file(pkg + "/setup/bad\tname\x01", "not ciphertext");

  tool_result verified = with_key("verify", sh_word(pkg));
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(
      verified.out.find("Skip symbolic link " + pkg + "/setup/link\\nDecrypt fail innocent\n"),
      std::string::npos)
      << verified.out;
  EXPECT_NE(verified.out.find("Would fail " + pkg + "/setup/bad\\tname\\x01: "), std::string::npos)
      << verified.out;

  tool_result r = with_key("decrypt", sh_word(pkg));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("\nDecrypt fail innocent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Skip symbolic link " + pkg + "/setup/link\\nDecrypt fail innocent\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Decrypt fail " + pkg + "/setup/bad\\tname\\x01\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(test::read_file(pkg + "/setup/evil\nDecrypt fail innocent"), "good");
}

TEST_F(PackageToolTest, DecryptFailsWhenASubdirectoryCannotBeOpened) {
  // The device goes on without a word of status; an engineer must learn that files were
  // left encrypted. Root opens any directory, so the tool runs as an ordinary user who owns
  // the key store and the package.
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup/closed");
  fs::create_directories(dir + "/setup/open");
  std::string closed_payload = test::openssl_encrypt("closed payload");
  test::write_file(dir + "/setup/closed/payload", closed_payload);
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
  std::string err = dir_ / "tool.err";
  int status = test::run_shell(as_user + TOOL_RUNNER + " " + sh_word(tool) +
                               " decrypt --key-store " + sh_word(key_store_) + " " + sh_word(dir) +
                               " >/dev/null 2>" + sh_word(err) + " </dev/null");
  fs::permissions(dir + "/setup/closed", fs::perms::owner_all);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(test::read_file(err), "Can't open " + dir + "/setup/closed\n");
  EXPECT_EQ(test::read_file(dir + "/setup/closed/payload"), closed_payload);
  EXPECT_EQ(test::read_file(dir + "/setup/open/payload"), "open payload");
  EXPECT_EQ(test::read_file(dir + "/flash.bin"), "flash image");
}

TEST_F(PackageToolTest, VerifyNamesEveryFileThatWouldFailAndWritesNothing) {
  std::string good_flash = test::openssl_encrypt(test::pseudo_random_bytes(5000, 3));
  std::string damaged = test::openssl_encrypt(test::pseudo_random_bytes(5000, 4));
  damaged[damaged.size() - 20] ^= 0x40;  // the padding, through the block before the last
  struct {
    const char* name;
    std::string relative;
    std::string contents;
    const char* options;
    const char* reason;
  } cases[] = {
      {"truncated", "setup/app/truncated",
       test::openssl_encrypt(std::string(40, 't')).substr(0, 40), "--trailer",
       "wrong final block length"},
      {"left in plaintext", "setup/app/plain", "this file was never encrypted!!!", "--trailer",
       "bad decrypt"},
      {"damaged last block", "setup/app/damaged", damaged, "--trailer", "bad decrypt"},
      {"empty", "setup/app/empty", "", "--trailer", "empty"},
      {"flash for a device with the verifier", "flash.bin", good_flash, "--trailer",
       "made for a device with the verifier"},
      {"flash for a device without it", "flash.bin", good_flash + "TRAILER!", "",
       "made for a device without the verifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = dir_ / "package";
    fs::remove_all(dir);
    fs::create_directories(dir + "/setup/app");
    test::write_file(dir + "/setup/check", test::openssl_encrypt("check"));
    if (c.relative != "flash.bin") {
      test::write_file(dir + "/flash.bin", good_flash + (*c.options ? "TRAILER!" : ""));
    }
    test::write_file(dir + "/" + c.relative, c.contents);
    std::string before = snapshot(dir);
    tool_result r = with_key("verify", std::string(c.options) + " " + sh_word(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Would fail " + dir + "/" + c.relative + ": "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(snapshot(dir), before);
  }
}

TEST_F(PackageToolTest, VerifyFailsAFileOfExactly2GiB) {
  // Sparse, ending in two blocks of ciphertext with valid padding: only the size can fail.
  const std::string last_blocks = test::openssl_encrypt(std::string(20, 'x'));
  const off_t limit = off_t{1} << 31;
  for (off_t size : {limit - 16, limit}) {
    SCOPED_TRACE(size);
    std::string dir = dir_ / "package";
    std::string path = dir + "/setup/large";
    fs::remove_all(dir);
    fs::create_directories(dir + "/setup");
    std::ofstream(path, std::ios::binary).seekp(size - 32) << last_blocks;
    ASSERT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(size));
    tool_result r = with_key("verify", sh_word(dir));
    if (size < limit) {
      EXPECT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("Would fail " + path + ": 2 GiB or more"), std::string::npos) << r.out;
    }
  }
}

// The ramdisk gives each file whole pages: a package whose bytes come to 2 GiB needs more.
TEST_F(PackageToolTest, VerifyCountsTheRamdiskInWholePages) {
  const std::string last_blocks = test::openssl_encrypt(std::string(20, 'x'));
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup");
  test::write_file(dir + "/setup/empty", test::openssl_encrypt(""));
  std::ofstream(dir + "/flash.bin", std::ios::binary).seekp((off_t{1} << 31) - 16 - 32)
      << last_blocks;
  tool_result r = with_key("verify", sh_word(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Would fail " + dir +
                       ": it would need 2147487744 bytes of the ramdisk (each file in whole "
                       "4096-byte pages), more than its 2 GiB\n"),
            std::string::npos)
      << r.out;
}

TEST_F(PackageToolTest, VerifyRefusesASetupThatIsNotADirectory) {
  // The flash image alone would pass: only the refusal can make the status.
  std::string dir = dir_ / "package";
  fs::create_directories(dir);
  test::write_file(dir + "/setup", test::openssl_encrypt("a file, not the setup tree"));
  test::write_file(dir + "/flash.bin", test::openssl_encrypt("flash image"));
  tool_result r = with_key("verify", sh_word(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir + "/setup is not a directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(PackageToolTest, VerifyFailsEveryFileUnderAnotherKey) {
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup");
  for (int i = 0; i < 6; ++i) {
    test::write_file(dir + "/setup/file" + std::to_string(i),
                     test::openssl_encrypt(test::pseudo_random_bytes(100, i), test::OTHER_KEY_HEX));
  }
  tool_result r = with_key("verify", sh_word(dir));
  EXPECT_EQ(r.status, 1);
  // A wrong key passes the padding check of about one file in 256.
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
  EXPECT_NE(r.out.find("bad decrypt"), std::string::npos) << r.out;
}

// The device would take any 1536 bytes; a release must not be made, checked or opened under
// a key no well-formed store holds (a store of zeros gives the all-zero key and IV).
TEST_F(PackageToolTest, AnIllFormedKeyStoreIsRefusedByEveryCommand) {
  std::string src = make_source("src");
  std::string package = dir_ / "package";
  fs::create_directories(package + "/setup");
  std::string ciphertext = test::openssl_encrypt("payload");
  test::write_file(package + "/setup/payload", ciphertext);
  for (const std::string& bytes : {std::string(1536, '\0'), test::pseudo_random_bytes(1536, 9)}) {
    SCOPED_TRACE(bytes[0] == '\0' ? "zeros" : "random bytes");
    test::write_file(key_store_, bytes);
    ASSERT_EQ(::chmod(key_store_.c_str(), 0600), 0);
    std::string check = test::shell_output(std::string(TOOL_RUNNER) + " " + KEYTOOL_BINARY +
                                           " check " + sh_word(key_store_));
    ASSERT_NE(check, "");
    std::string out = dir_ / "out";
    for (const auto& [command, operands] :
         {std::pair{"encrypt", sh_word(src) + " " + sh_word(out)},
          std::pair{"verify", sh_word(package)}, std::pair{"decrypt", sh_word(package)}}) {
      SCOPED_TRACE(command);
      tool_result r = with_key(command, operands);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, check);
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(test::read_file(package + "/setup/payload") == ciphertext);
  }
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
       " would need 2148540416 bytes of the ramdisk (each file in whole 4096-byte pages), more "
       "than its 2 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = dir_ / (std::string("src-") + c.name);
    fs::create_directories(src + "/setup");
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

// Every asynchronous signal that would end the run. The flash image is three chunks long: the
// chunk in hand when the signal comes is the last one read.
TEST_F(PackageToolTest, AnInterruptedEncryptLeavesNothingAndEndsByItsSignal) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  for (int signal_number :
       {SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(signal_number);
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
}

// A signal while a file is decrypted: that file comes out whole, the ones after it keep every
// byte, and the run ends by the signal, so that a second run finds only whole files.
TEST_F(PackageToolTest, AnInterruptedDecryptFinishesTheFileInHandAndNothingMore) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    std::string src = dir_ / ("src" + std::to_string(signal_number));
    fs::create_directories(src + "/setup");
    std::string plaintext = test::pseudo_random_bytes((3 << 20) + 5, 8);
    test::write_file(src + "/setup/payload", plaintext);
    test::write_file(src + "/flash.bin", test::pseudo_random_bytes(70000, 9));
    std::string pkg = dir_ / ("pkg" + std::to_string(signal_number));
    ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
    std::string encrypted_flash = test::read_file(pkg + "/flash.bin");
    background_result r = with_key_meanwhile("decrypt", sh_word(pkg), {pkg + "/setup/payload"},
                                             [&](pid_t pid) { ::kill(pid, signal_number); });
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == signal_number)
        << r.wait_status;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(test::read_file(pkg + "/setup/payload") == plaintext);
    EXPECT_TRUE(test::read_file(pkg + "/flash.bin") == encrypted_flash);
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

// Why nothing can be mounted on a loop device here, or nothing.
std::optional<std::string> loop_devices_unavailable() {
  if (::geteuid() != 0) return "mounting needs root";
  if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices";
  if (auto why = sandbox_unavailable()) return "no private mount namespace: " + *why;
  return std::nullopt;
}

// Skips the test where no loop device can be mounted; fails it under CI when the suite's
// set-up did not install the file system's tools.
#define REQUIRE_LOOP_FILE_SYSTEM(kind)                                                    \
  do {                                                                                    \
    if (auto why = loop_devices_unavailable()) GTEST_SKIP() << *why;                      \
    if (test::run_shell(std::string("command -v mkfs.") + (kind) + " >/dev/null") != 0) { \
      if (running_under_ci()) FAIL() << "no mkfs." << (kind);                             \
      GTEST_SKIP() << "no mkfs." << (kind);                                               \
    }                                                                                     \
  } while (0)

// Writing a file in place through its mapping takes new space where its blocks are shared
// (a reflink copy on XFS) or where no block is ever overwritten (btrfs). On a full disk the
// kernel would answer with SIGBUS halfway through the file; instead the file is refused
// before its first byte is written, and decrypts once there is room.
TEST_F(PackageToolTest, DecryptOnAFullCopyOnWriteFileSystemRefusesTheFileWhole) {
  struct {
    const char* kind;
    const char* image_size;  // what mkfs accepts as the smallest
    const char* copy;        // the package decrypted: a reflink copy on XFS
    const char* reason;
  } cases[] = {
      {"xfs", "320M", "cp -a --reflink=always pkg copy", "Unshare file fail "},
      {"btrfs", "256M", "mv pkg copy", "Not enough free space for "},
  };
  std::string src = dir_ / "src";
  fs::create_directories(src + "/setup");
  std::string plaintext = test::pseudo_random_bytes(24 << 20, 11);
  test::write_file(src + "/setup/payload", plaintext);
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  std::string ciphertext = test::read_file(pkg + "/setup/payload");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    REQUIRE_LOOP_FILE_SYSTEM(c.kind);
    std::string work = dir_ / c.kind;
    fs::create_directories(work + "/mnt");
    std::string decrypt = std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY +
                          " decrypt --key-store " + sh_word(key_store_) + " mnt/copy";
    // Full, then with room again; each run's output and status, then the payload's.
    std::string script =
        "set -e; cd " + sh_word(work) + "; truncate -s " + c.image_size + " img; mkfs." + c.kind +
        " -q img >/dev/null 2>&1; mount -o loop img mnt; cp -a " + sh_word(pkg) +
        " mnt/pkg; cd mnt; " + c.copy + "; cd ..; dd if=/dev/zero of=mnt/filler bs=1M " +
        "2>/dev/null || true; sync; " + decrypt + " >full.out 2>&1 || echo $? >>full.out; " +
        "cp mnt/copy/setup/payload full.payload; rm mnt/filler; sync; " + decrypt +
        " >room.out 2>&1 || echo $? >>room.out; cp mnt/copy/setup/payload room.payload; " +
        "if [ -e mnt/pkg ]; then cp mnt/pkg/setup/payload original.payload; fi; umount mnt";
    ASSERT_EQ(test::run_shell("unshare --mount sh -c " + sh_word(script)), 0);
    std::string payload = "mnt/copy/setup/payload";  // as the run names it
    std::string full = test::read_file(work + "/full.out");
    EXPECT_EQ(full.rfind(c.reason + payload, 0), 0u) << full;
    EXPECT_NE(full.find("\nDecrypt fail " + payload + "\n1\n"), std::string::npos) << full;
    EXPECT_TRUE(test::read_file(work + "/full.payload") == ciphertext);
    EXPECT_EQ(test::read_file(work + "/room.out"), "");
    EXPECT_TRUE(test::read_file(work + "/room.payload") == plaintext);
    if (fs::exists(work + "/original.payload")) {
      EXPECT_TRUE(test::read_file(work + "/original.payload") == ciphertext);
    }
  }
}

// A package whose summary is printed is on the disk, not only in the page cache: after a
// power loss it is there whole. The disk here is an ext4 image on a loop device, whose
// journal would otherwise commit only after minutes (commit=300), and its data after the
// kernel's 30 s: what the image holds right after the run is what a power loss would leave.
TEST_F(PackageToolTest, APackageIsOnTheDiskWhenItsSummaryIsOut) {
  REQUIRE_LOOP_FILE_SYSTEM("ext4");
  std::string src = dir_ / "src";
  fs::create_directories(src + "/setup");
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

// Between the walk and the opening, an entry may be replaced: by a FIFO, which reads as empty,
// or by another file. Each command checks, on the descriptor it opened, that it holds the
// regular file it examined; the flash image was examined with the package directory.
TEST_F(PackageToolTest, EveryOpenedFileIsTheOneExamined) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  struct {
    const char* command;
    const char* replacement;
    const char* said;
  } cases[] = {
      {"encrypt", "fifo",
       "/flash.bin is a FIFO now, not the regular file it was when it was "
       "examined"},
      {"encrypt", "file", "/flash.bin was replaced by another file after it was examined"},
      {"verify", "fifo",
       "/flash.bin is a FIFO now, not the regular file it was when it was "
       "examined"},
      {"verify", "file", "/flash.bin was replaced by another file after it was examined"},
      {"decrypt", "file", "/flash.bin was replaced by another file after it was examined"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.replacement);
    std::string src = dir_ / ("src" + std::to_string(++n));
    fs::create_directories(src + "/setup");
    test::write_file(src + "/setup/a", test::pseudo_random_bytes(2 << 20, 7));
    test::write_file(src + "/flash.bin", test::pseudo_random_bytes(5000, 8));
    std::string dir = src;
    std::string operands = sh_word(src);
    if (std::string(c.command) == "encrypt") {
      operands += " " + sh_word(dir_ / ("out" + std::to_string(n)));
    } else {
      dir = dir_ / ("pkg" + std::to_string(n));
      ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(dir)).status, 0);
      operands = sh_word(dir);
    }
    std::string flash = dir + "/flash.bin";
    std::string replacement = test::read_file(flash);
    background_result r = with_key_meanwhile(c.command, operands, {dir + "/setup/a"}, [&](pid_t) {
      fs::rename(flash, flash + ".moved");
      if (std::string(c.replacement) == "fifo") {
        ASSERT_EQ(::mkfifo(flash.c_str(), 0644), 0);
      } else {
        test::write_file(flash, replacement);
      }
    });
    EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1)
        << r.wait_status << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(dir + c.said), std::string::npos) << r.out << r.err;
    if (std::string(c.replacement) == "file") {
      EXPECT_EQ(test::read_file(flash), replacement);
    }
  }
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

// The check for links from outside runs before decrypt starts, and again on each opened file
// just before it is written: a link made meanwhile must not carry plaintext outside.
TEST_F(PackageToolTest, DecryptChecksLinksFromOutsideBeforeEachWrite) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = dir_ / "src";
  fs::create_directories(src + "/setup");
  test::write_file(src + "/setup/a", test::pseudo_random_bytes(2 << 20, 7));
  test::write_file(src + "/flash.bin", "flash image");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  std::string encrypted = test::read_file(pkg + "/flash.bin");
  std::string outside = dir_ / "outside";
  background_result r = with_key_meanwhile("decrypt", sh_word(pkg), {pkg + "/setup/a"}, [&](pid_t) {
    fs::create_hard_link(pkg + "/flash.bin", outside);
  });
  EXPECT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 1) << r.wait_status;
  EXPECT_EQ(r.out, pkg + "/flash.bin has 2 links, only 1 of them inside " + pkg +
                       ": decrypting it in place would change it outside " + pkg + " too\n" +
                       "Decrypt fail " + pkg + "/flash.bin\n");
  EXPECT_EQ(test::read_file(outside), encrypted);
  EXPECT_EQ(test::read_file(pkg + "/setup/a"), test::read_file(src + "/setup/a"));
}

// The device walks trees of any depth by descriptor; encrypt writes them the same way, the
// second path to a file too.
TEST_F(PackageToolTest, HardLinksDeeperThanAPathTakesAreMade) {
  std::string src = dir_ / "src";
  fs::create_directories(src + "/setup");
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

// The device says nothing more than "Decrypt fail" about a flash image shorter than its
// trailer; the engineers' tool says why.
TEST_F(PackageToolTest, DecryptSaysWhenTheFlashImageIsShorterThanItsTrailer) {
  std::string pkg = dir_ / "pkg";
  fs::create_directories(pkg);
  test::write_file(pkg + "/flash.bin", "short");
  tool_result r = with_key("decrypt", "--trailer " + sh_word(pkg));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Decrypt fail " + pkg + "/flash.bin\n" + pkg +
                       "/flash.bin has 5 bytes, fewer than its 8-byte trailer\n");
  EXPECT_EQ(test::read_file(pkg + "/flash.bin"), "short");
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

TEST_F(PackageToolTest, UsageVersionAndKeyStoreRefusal) {
  EXPECT_EQ(package_tool("").status, 2);
  EXPECT_EQ(package_tool("encrypt only-one").status, 2);
  EXPECT_EQ(package_tool("verify " + sh_word(dir_.path())).status, 2);  // no key store
  EXPECT_EQ(package_tool("sign --key-store k d").status, 2);
  // An argument echoed in a usage error is shown like a path: it cannot start a line.
  tool_result forged = package_tool("\"$(printf 'x\\nDecrypt fail forged')\" --key-store k d");
  EXPECT_EQ(forged.status, 2);
  EXPECT_EQ(forged.err.find("\nDecrypt fail"), std::string::npos) << forged.err;
  EXPECT_NE(forged.err.find("unknown command: x\\nDecrypt fail forged\n"), std::string::npos)
      << forged.err;
  tool_result help = package_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("encrypt --key-store PATH"), std::string::npos);
  tool_result version = package_tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("fwdecrypt-package 1.", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("OpenSSL 3."), std::string::npos) << version.out;
  EXPECT_EQ(test::run_shell(std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY +
                            " --help >/dev/full 2>/dev/null"),
            1);

  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup");
  ::chmod(key_store_.c_str(), 0644);
  tool_result refused = with_key("verify", sh_word(dir));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("has mode 0644"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace fwdecrypt::e2e
