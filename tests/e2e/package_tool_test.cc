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
  // with its outputs.
  struct background_result {
    int wait_status;
    std::string out;
    std::string err;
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
    ::close(watcher);  // later reads go on unasked
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return {status, test::read_file(out), test::read_file(err)};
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
    EXPECT_NE(made.out.find("encrypted 6 files"), std::string::npos) << made.out;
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
       " would have 2148532256 bytes encrypted, more than the ramdisk's 2 GiB"},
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

TEST_F(PackageToolTest, AnInterruptedEncryptLeavesNothingAndEndsByItsSignal) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    std::string src = make_flash_only_source("src" + std::to_string(signal_number));
    std::string out = dir_ / ("out" + std::to_string(signal_number));
    background_result r =
        with_key_meanwhile("encrypt", sh_word(src) + " " + sh_word(out), {src + "/flash.bin"},
                           [&](pid_t pid) { ::kill(pid, signal_number); });
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == signal_number)
        << r.wait_status;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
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
  EXPECT_NE(version.out.find(std::string("(OpenSSL ") + LINKED_LIBCRYPTO_VERSION + " "),
            std::string::npos)
      << version.out;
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
