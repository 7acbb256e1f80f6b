// fwdecrypt-package decrypt as firmware engineers run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace fwdecrypt::e2e
