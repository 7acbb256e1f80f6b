// SPDX-License-Identifier: Apache-2.0
// fwdecrypt-package as firmware engineers run it: what every command shares (usage, version,
// the key store, names and opened files) and a package made with openssl.
#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(PackageToolTest, AnOpensslPackageVerifiesAndDecrypts) {
  std::string dir = dir_ / "package";
  fs::create_directories(dir + "/setup/app");
  put_handoff_scripts(dir, scripts_as::ciphertext);
  test::write_file(dir + "/setup/app/payload", test::openssl_encrypt("payload"));
  test::write_file(dir + "/setup/sign.sf", "SIGNATURE");
  test::write_file(dir + "/flash.bin", test::openssl_encrypt("flash image") + "TRAILER!");
  tool_result verified = with_key("verify", "--trailer " + sh_word(dir + "/"));
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("all 4 files pass"), std::string::npos) << verified.out;
  std::string out = dir_ / "out";
  tool_result decrypted = with_key("decrypt", "--trailer " + sh_word(dir) + " " + sh_word(out));
  EXPECT_EQ(decrypted.status, 0) << decrypted.out << decrypted.err;
  EXPECT_EQ(decrypted.err, "");
  EXPECT_EQ(decrypted.out.rfind("decrypted 4 files, 52 bytes of plaintext, into " + out, 0), 0u)
      << decrypted.out;
  EXPECT_EQ(test::read_file(out + "/setup/check"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(test::read_file(out + "/setup/app/payload"), "payload");
  EXPECT_EQ(test::read_file(out + "/setup/sign.sf"), "SIGNATURE");
  EXPECT_EQ(test::read_file(out + "/flash.bin"), "flash image");
}

// A file name may hold a newline; a log line is read as the start of a message. Each line
// must be the tool's own, so the host tools show such names escaped where the device does not.
TEST_F(PackageToolTest, ControlCharactersInNamesForgeNoLine) {
  std::string pkg = dir_ / "pkg";
  put_handoff_scripts(pkg, scripts_as::ciphertext);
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

  std::string out = dir_ / "out";
  tool_result r = with_key("decrypt", sh_word(pkg) + " " + sh_word(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("\nDecrypt fail innocent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Skip symbolic link " + pkg + "/setup/link\\nDecrypt fail innocent\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Decrypt fail " + pkg + "/setup/bad\\tname\\x01\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(test::read_file(out + "/setup/evil\nDecrypt fail innocent"), "good");
}

// The device would take any 1536 bytes; a release must not be made, checked or opened under
// a key no well-formed store holds (a store of zeros gives the all-zero key and IV).
TEST_F(PackageToolTest, AnIllFormedKeyStoreIsRefusedByEveryCommand) {
  std::string src = make_source("src");
  std::string package = dir_ / "package";
  put_handoff_scripts(package, scripts_as::ciphertext);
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
          std::pair{"verify", sh_word(package)},
          std::pair{"decrypt", sh_word(package) + " " + sh_word(out)}}) {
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
      {"decrypt", "fifo",
       "/flash.bin is a FIFO now, not the regular file it was when it was "
       "examined"},
      {"decrypt", "file", "/flash.bin was replaced by another file after it was examined"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.replacement);
    std::string src = dir_ / ("src" + std::to_string(++n));
    put_handoff_scripts(src, scripts_as::plaintext);
    test::write_file(src + "/setup/a", test::pseudo_random_bytes(2 << 20, 7));
    test::write_file(src + "/flash.bin", test::pseudo_random_bytes(5000, 8));
    std::string dir = src;
    std::string out = dir_ / ("out" + std::to_string(n));
    if (std::string(c.command) != "encrypt") {
      dir = dir_ / ("pkg" + std::to_string(n));
      ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(dir)).status, 0);
    }
    std::string operands = sh_word(dir);
    if (std::string(c.command) != "verify") operands += " " + sh_word(out);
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
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

// The device runs "setup/check && setup/patch" once it has decrypted: a package that cannot
// get through that is refused by encrypt, for its source, and by verify, before the key store
// is read. --no-patch lets a package without patch through, and nothing else.
TEST_F(PackageToolTest, APackageThatCannotInstallIsRefused) {
  std::string src = make_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", "--trailer " + sh_word(src) + " " + sh_word(pkg)).status, 0);
  struct {
    const char* name;
    std::function<void(const std::string&)> spoil;
    const char* options;
    int status;
    std::string said;
  } cases[] = {
      {"no check", [](const std::string& dir) { fs::remove(dir + "/setup/check"); }, "", 1,
       "/setup/check is missing: the device runs setup/check && setup/patch once it has "
       "decrypted the package\n"},
      {"patch not executable",
       [](const std::string& dir) { ::chmod((dir + "/setup/patch").c_str(), 0644); }, "", 1,
       "/setup/patch is not executable by its owner (mode 0644): the device cannot run it; "
       "chmod u+x it\n"},
      {"no patch", [](const std::string& dir) { fs::remove(dir + "/setup/patch"); }, "", 1,
       "/setup/patch is missing: the device runs setup/check && setup/patch once it has "
       "decrypted the package (--no-patch if check does the whole upgrade)\n"},
      {"no patch, by design", [](const std::string& dir) { fs::remove(dir + "/setup/patch"); },
       "--no-patch", 0, ""},
      {"check not executable, no patch by design",
       [](const std::string& dir) {
         fs::remove(dir + "/setup/patch");
         ::chmod((dir + "/setup/check").c_str(), 0600);
       },
       "--no-patch", 1,
       "/setup/check is not executable by its owner (mode 0600): the device cannot run it; "
       "chmod u+x it\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir_ / ("source" + std::to_string(++n));
    std::string package = dir_ / ("package" + std::to_string(n));
    std::string out = dir_ / ("out" + std::to_string(n));
    ASSERT_EQ(test::run_shell("cp -a " + sh_word(src) + " " + sh_word(source) + " && cp -a " +
                              sh_word(pkg) + " " + sh_word(package)),
              0);
    c.spoil(source);
    c.spoil(package);
    std::string options = std::string(c.options) + " --trailer ";
    tool_result made = with_key("encrypt", options + sh_word(source) + " " + sh_word(out));
    EXPECT_EQ(made.status, c.status) << made.err;
    EXPECT_EQ(made.err, c.said.empty() ? "" : source + c.said);
    EXPECT_EQ(fs::exists(out), c.status == 0);
    tool_result verified = with_key("verify", options + sh_word(package));
    EXPECT_EQ(verified.status, c.status) << verified.out << verified.err;
    EXPECT_EQ(verified.err, c.said.empty() ? "" : package + c.said);
  }
  // decrypt shows what the device leaves, scripts or none, and takes no --no-patch.
  tool_result decrypted =
      with_key("decrypt", "--no-patch " + sh_word(pkg) + " " + sh_word(dir_ / "plain"));
  EXPECT_EQ(decrypted.status, 2);
  EXPECT_EQ(decrypted.err,
            "fwdecrypt-package: --no-patch is not an option of decrypt\n"
            "Try 'fwdecrypt-package --help'.\n");
}

// A key store handed on a descriptor (a CI secret mounted read-only for all, say) is taken for
// its tables alone: the same package verifies under it as under the file.
TEST_F(PackageToolTest, AKeyStoreOnADescriptorIsTaken) {
  std::string src = make_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  tool_result by_path = with_key("verify", sh_word(pkg));
  ASSERT_EQ(by_path.status, 0) << by_path.out;
  ASSERT_EQ(::chmod(key_store_.c_str(), 0444), 0);
  // Each name of a descriptor the shell hands over (the key store on descriptors 0 and 3);
  // /dev/stdin is a symbolic link.
  for (const char* name : {"/dev/fd/3", "-", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    tool_result by_descriptor =
        package_tool_reading("verify --key-store " + std::string(name) + " " + sh_word(pkg) +
                                 " 3<" + sh_word(key_store_),
                             key_store_);
    EXPECT_EQ(by_descriptor.status, 0) << by_descriptor.err;
    EXPECT_EQ(by_descriptor.out, by_path.out);
  }
  tool_result refused = with_key("verify", sh_word(pkg));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("A copy of your own is accepted: install -m 0600 " + key_store_ +
                             " COPY (or a pipe: -)\n"),
            std::string::npos)
      << refused.err;
}

// A configuration that loads only OpenSSL's base provider leaves no SHA-256 and no cipher:
// every command that prints the key's fingerprint fails, says why, prints no empty fingerprint
// and makes nothing. For decrypt and verify that is this machine's failure, before any file is
// judged: no verdict, which would say nothing of what the device does with the file.
TEST_F(PackageToolTest, NoFingerprintIsAFailureOfEveryCommand) {
  if (!TOOLS_READ_CRYPTO_CONFIG) GTEST_SKIP() << "a static build reads no OpenSSL configuration";
  if (OPENSSL_VERSION_NUMBER < 0x30000000L) GTEST_SKIP() << "no providers before OpenSSL 3";
  std::string src = make_source("src");
  std::string package = dir_ / "package";
  ASSERT_EQ(with_key("encrypt", "--trailer " + sh_word(src) + " " + sh_word(package)).status, 0);
  std::string conf = dir_ / "base.cnf";
  test::write_file(conf,
                   "openssl_conf = main\n[main]\nproviders = providers\n"
                   "[providers]\nbase = base\n[base]\nactivate = 1\n");
  std::string out = dir_ / "out";
  struct {
    std::string binary;
    std::string arguments;
  } cases[] = {
      {PACKAGE_BINARY, "encrypt --key-store " + sh_word(key_store_) + " --trailer " + sh_word(src) +
                           " " + sh_word(out)},
      {PACKAGE_BINARY, "decrypt --key-store " + sh_word(key_store_) + " --trailer " +
                           sh_word(package) + " " + sh_word(out)},
      {PACKAGE_BINARY,
       "verify --key-store " + sh_word(key_store_) + " --trailer " + sh_word(package)},
      {KEYTOOL_BINARY, "fingerprint " + sh_word(key_store_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string err = dir_ / "err";
    std::string stdout_text =
        test::shell_output("OPENSSL_CONF=" + sh_word(conf) + " " + TOOL_RUNNER + " " + c.binary +
                           " " + c.arguments + " 2>" + sh_word(err) + "; echo status $?");
    EXPECT_EQ(stdout_text, "status 1\n");
    EXPECT_EQ(test::read_file(err).rfind("SHA-256 not available\n", 0), 0u) << test::read_file(err);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
}

// A tree as deep as the walk can hold open, one descriptor per level, is encrypted, verified
// and decrypted under the same limit: writing OUT holds no descriptor of its own per level.
TEST_F(PackageToolTest, ATreeAsDeepAsTheDescriptorLimitAllowsIsHandled) {
  const int limit = 256;
  const int levels = 200;  // beyond half the limit, within it
  std::string src = make_flash_only_source("src");
  std::string relative = "setup";
  for (int i = 0; i < levels; ++i) relative += "/d";
  fs::create_directories(src + "/" + relative);
  test::write_file(src + "/" + relative + "/file", "deep");
  std::string package = dir_ / "package";
  std::string out = dir_ / "out";
  for (const std::string& arguments :
       {"encrypt --key-store " + sh_word(key_store_) + " " + sh_word(src) + " " + sh_word(package),
        "verify --key-store " + sh_word(key_store_) + " " + sh_word(package),
        "decrypt --key-store " + sh_word(key_store_) + " " + sh_word(package) + " " +
            sh_word(out)}) {
    SCOPED_TRACE(arguments);
    std::string err = dir_ / "err";
    int status = test::run_shell("ulimit -n " + std::to_string(limit) + " && " + TOOL_RUNNER + " " +
                                 PACKAGE_BINARY + " " + arguments + " 2>" + sh_word(err) +
                                 " >/dev/null </dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_file(err).substr(0, 200), "");
  }
  EXPECT_EQ(test::openssl_decrypt(test::read_file(package + "/" + relative + "/file")), "deep");
  EXPECT_EQ(test::read_file(out + "/" + relative + "/file"), "deep");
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
  EXPECT_EQ(forged.err,
            "fwdecrypt-package: unknown command: x\\nDecrypt fail forged\n"
            "Try 'fwdecrypt-package --help'.\n");
  tool_result help = package_tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("encrypt --key-store PATH"), std::string::npos);
  tool_result version = package_tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("fwdecrypt-package 2.", 0), 0u) << version.out;
  EXPECT_NE(version.out.find(std::string("(OpenSSL ") + LINKED_LIBCRYPTO_VERSION + " "),
            std::string::npos)
      << version.out;
  EXPECT_EQ(test::run_shell(std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY +
                            " --help >/dev/full 2>/dev/null"),
            1);

  std::string dir = dir_ / "package";
  put_handoff_scripts(dir, scripts_as::ciphertext);
  ::chmod(key_store_.c_str(), 0644);
  tool_result refused = with_key("verify", sh_word(dir));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("has mode 0644"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace fwdecrypt::e2e
