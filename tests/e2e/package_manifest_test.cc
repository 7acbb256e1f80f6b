// SPDX-License-Identifier: Apache-2.0
// encrypt --manifest, and verify --manifest and --against, as release engineers check a
// package through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// The documented split of a manifest's section, checked by sha256sum -c in dir. Returns its
// status; output receives what sha256sum said of the files that failed.
int sha256sum_check(const std::string& manifest, const char* section, const std::string& dir,
                    std::string& output) {
  output = test::shell_output("awk '/^#/ {s = $2; next} s == \"" + std::string(section) + "\"' " +
                              sh_word(manifest) + " | (cd " + sh_word(dir) +
                              " && sha256sum --quiet -c) 2>&1; echo status $?");
  std::string::size_type at = output.rfind("status ");
  int status = std::stoi(output.substr(at + 7));
  output.resize(at);
  return status;
}

// One byte changed in the middle of a file keeps its last two blocks, and so passes plain
// verify; a file more that openssl encrypted passes it too, and one gone is not missed.
// Against the manifest or the source, each is named, and the package is not written to.
TEST_F(PackageToolTest, AManifestSeesEveryByte) {
  std::string src = make_source("src");
  std::string out = dir_ / "out";
  std::string manifest = dir_ / "manifest";
  tool_result made = with_key("encrypt", "--trailer --manifest " + sh_word(manifest) + " " +
                                             sh_word(src) + " " + sh_word(out));
  ASSERT_EQ(made.status, 0) << made.err;
  std::string failed;
  EXPECT_EQ(sha256sum_check(manifest, "ciphertext", out, failed), 0) << failed;
  // The flash image's plaintext is what the device leaves: without its trailer.
  EXPECT_EQ(sha256sum_check(manifest, "plaintext", src, failed), 1);
  EXPECT_EQ(failed, "flash.bin: FAILED\nsha256sum: WARNING: 1 computed checksum did NOT match\n");
  ASSERT_EQ(with_key("decrypt", "--trailer " + sh_word(out) + " " + sh_word(dir_ / "plain")).status,
            0);
  EXPECT_EQ(sha256sum_check(manifest, "plaintext", dir_ / "plain", failed), 0) << failed;
  std::string checks = "--trailer --manifest " + sh_word(manifest) + " --against " + sh_word(src);
  EXPECT_EQ(with_key("verify", checks + " " + sh_word(out)).status, 0);
  tool_result piped = package_tool_reading(
      "verify --key-store " + sh_word(key_store_) + " --trailer --manifest - " + sh_word(out),
      manifest);
  EXPECT_EQ(piped.status, 0) << piped.out << piped.err;

  std::string daemon = test::read_file(out + "/setup/app/bin/daemon");
  daemon[daemon.size() / 2] ^= 1;
  test::write_file(out + "/setup/app/bin/daemon", daemon);  // and its second path
  fs::remove(out + "/setup/release-list");
  test::write_file(out + "/setup/app/more", test::openssl_encrypt("a file not in the source"));
  std::string before = snapshot(out);
  tool_result plain = with_key("verify", "--trailer " + sh_word(out));
  EXPECT_EQ(plain.status, 0) << plain.out;

  off_t middle = static_cast<off_t>(daemon.size() / 2) / 16 * 16;
  std::string block = "; the plaintext from byte " + std::to_string(middle) + " (block " +
                      std::to_string(middle / 16) + ") on";
  struct {
    const char* name;
    std::string options;
    const char* reference;  // "manifest" or "source"
  } cases[] = {
      {"--manifest", "--manifest " + sh_word(manifest), "manifest"},
      {"--against", "--against " + sh_word(src), "source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool_result r = with_key("verify", "--trailer " + c.options + " " + sh_word(out));
    EXPECT_EQ(r.status, 1);
    std::string reference = c.reference;
    std::string differs = ": its ciphertext and plaintext differ from the " + reference + "'s" +
                          (reference == "source" ? block : "") + "\n";
    std::string missing = reference == "source" ? "the source has it" : "the manifest lists it";
    // After the device's lines of plain verify, before its last line.
    std::string named = "Mismatch " + out + "/setup/app/bin/daemon" + differs +  //
                        "Mismatch " + out + "/setup/app/daemon-again" + differs + "Mismatch " +
                        out + "/setup/app/more: not in the " + reference + "\n" + "Mismatch " +
                        out + "/setup/release-list: missing; " + missing + "\n" +
                        "verify: FAILED, 4 problems in 7 files; key fingerprint ";
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(snapshot(out), before);
}

// A wrong IV changes only a file's first block: the device's checks pass it, the manifest's
// plaintext does not.
TEST_F(PackageToolTest, AManifestSeesAWrongIv) {
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  test::write_file(src + "/setup/app", test::pseudo_random_bytes(4000, 9));
  std::string pkg = dir_ / "pkg";
  put_handoff_scripts(pkg, scripts_as::ciphertext);
  test::write_file(pkg + "/setup/app",
                   test::openssl_encrypt(test::read_file(src + "/setup/app"), test::KEY_HEX,
                                         "0f0e0d0c0b0a09080706050403020100"));
  EXPECT_EQ(with_key("verify", sh_word(pkg)).status, 0);
  tool_result r = with_key("verify", "--against " + sh_word(src) + " " + sh_word(pkg));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Mismatch " + pkg +
                       "/setup/app: its ciphertext and plaintext differ from the source's; the "
                       "plaintext from byte 0 (block 0) on\n"),
            std::string::npos)
      << r.out;
}

// Against its source, verify says where a file parts from it, a plaintext entry's as a
// decrypted file's, and where one is cut short; and it sees what else the device is left
// with: modes, links, directories.
TEST_F(PackageToolTest, AgainstItsSourceEachPartingIsNamed) {
  std::string src = make_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", "--trailer " + sh_word(src) + " " + sh_word(pkg)).status, 0);
  std::string copy = dir_ / "copy";
  std::string daemon = test::read_file(pkg + "/setup/app/bin/daemon");
  off_t cut = static_cast<off_t>(daemon.size()) - 32;
  struct {
    const char* name;
    std::string change;  // a shell command, in the copy
    std::string said;    // after "Mismatch COPY/"
  } cases[] = {
      {"a plaintext entry's byte", "printf 'release 2.1\\n' >setup/release-list",
       "setup/release-list: its ciphertext and plaintext differ from the source's; the plaintext "
       "from byte 10 (block 0) on"},
      {"a plaintext entry cut short", "printf release >setup/release-list",
       "setup/release-list: its ciphertext and plaintext differ from the source's; the plaintext "
       "ends after 7 bytes, the source's after 12, and is alike up to the shorter one's end"},
      {"ciphertext cut short", "truncate -s " + std::to_string(cut) + " setup/app/bin/daemon",
       "setup/app/bin/daemon: its ciphertext and plaintext differ from the source's; its "
       "ciphertext ends after " +
           std::to_string(cut) + " bytes, the source's encrypted after " +
           std::to_string(daemon.size()) + "; it does not decrypt ("},
      {"a mode", "chmod 0700 setup/check", "setup/check: its mode is 0700, the source's 0755\n"},
      {"a link", "ln -sfn bin/other setup/app/daemon-link",
       "setup/app/daemon-link: it is a symbolic link to bin/other, the source's to bin/daemon\n"},
      {"an empty directory", "mkdir setup/app/new", "setup/app/new: not in the source\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::run_shell("rm -rf " + sh_word(copy) + " && cp -a " + sh_word(pkg) + " " +
                              sh_word(copy) + " && cd " + sh_word(copy) + " && " + c.change),
              0);
    tool_result r = with_key("verify", "--trailer --against " + sh_word(src) + " " + sh_word(copy));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Mismatch " + copy + "/" + c.said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verify: FAILED"), std::string::npos) << r.out;
  }
}

// What cannot be checked is refused before anything is read or made.
TEST_F(PackageToolTest, AManifestThatCannotBeHadIsRefused) {
  std::string src = make_source("src");
  std::string not_manifest = dir_ / "not-manifest";
  test::write_file(not_manifest, "abc  setup/check\n");
  std::string out = dir_ / "out";
  fs::create_directory_symlink(src, dir_ / "src-link");
  const std::string BESIDE = ": the manifest goes beside the package, never into it\n";
  const std::string INTO_SOURCE =
      ": the manifest would become a file of the source, and of the next package made of it\n";
  struct {
    const char* command;
    std::string arguments;
    int status;
    std::string err;
  } cases[] = {
      {"decrypt", "--manifest m " + sh_word(src) + " " + sh_word(dir_ / "out"), 2,
       "fwdecrypt-package: --manifest is not an option of decrypt\n"
       "Try 'fwdecrypt-package --help'.\n"},
      {"encrypt", "--against " + sh_word(src) + " " + sh_word(src) + " " + sh_word(dir_ / "out"), 2,
       "fwdecrypt-package: --against is not an option of encrypt\n"
       "Try 'fwdecrypt-package --help'.\n"},
      {"verify", "--manifest " + sh_word(not_manifest) + " " + sh_word(src), 1,
       "Manifest " + not_manifest + " (line 1 is not \"# fwdecrypt-package manifest 1\")\n"},
      {"verify", "--manifest= " + sh_word(src), 2,
       "fwdecrypt-package: --manifest names no file\nTry 'fwdecrypt-package --help'.\n"},
      {"verify", "--against= " + sh_word(src), 2,
       "fwdecrypt-package: --against names no file\nTry 'fwdecrypt-package --help'.\n"},
      {"encrypt", "--manifest= " + sh_word(src) + " " + sh_word(dir_ / "out"), 2,
       "fwdecrypt-package: --manifest names no file\nTry 'fwdecrypt-package --help'.\n"},
      {"encrypt", "--manifest - " + sh_word(src) + " " + sh_word(dir_ / "out"), 2,
       "fwdecrypt-package: --manifest - names standard output, which holds encrypt's lines: "
       "name a file\nTry 'fwdecrypt-package --help'.\n"},
      {"verify", "--against " + sh_word(dir_ / "none") + " " + sh_word(src), 1,
       "Open directory fail " + (dir_ / "none") + " (2:No such file or directory)\n"},
      // Never into the package, nor into the source, even by a link: refused before anything
      // is read.
      {"encrypt", "--manifest " + sh_word(out) + " " + sh_word(src) + " " + sh_word(out), 1,
       out + " names the package " + out + BESIDE},
      {"encrypt",
       "--manifest " + sh_word(out + "/setup/m") + " " + sh_word(src) + " " + sh_word(out), 1,
       out + "/setup/m lies inside " + out + BESIDE},
      {"encrypt",
       "--manifest " + sh_word(dir_ / "src-link/m") + " " + sh_word(src) + " " + sh_word(out), 1,
       (dir_ / "src-link/m") + " lies inside " + src + INTO_SOURCE},
      // A file already there is never replaced, and that is known before the package is made.
      {"encrypt",
       "--manifest " + sh_word(not_manifest) + " " + sh_word(src) + " " + sh_word(dir_ / "out"), 1,
       not_manifest + " exists: it is never overwritten\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    tool_result r = with_key(c.command, c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Standard input cannot hand over both.
  tool_result both = package_tool("verify --key-store - --manifest - " + sh_word(src));
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err,
            "fwdecrypt-package: --manifest - and --key-store - both read standard input: hand the "
            "key store as /dev/fd/N\nTry 'fwdecrypt-package --help'.\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(src + "/m"));
  EXPECT_EQ(test::read_file(not_manifest), "abc  setup/check\n");
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

// A manifest whose directory cannot take it is refused with the source's reasons, before the
// package is made and read back, in the words its creation would fail with.
TEST_F(PackageToolTest, AManifestWithNoDirectoryToGoIntoIsRefusedBeforeThePackageIsMade) {
  std::string src = make_source("src");
  std::string stray = src + "/stray";
  test::write_file(stray, "not part of a package");
  std::string not_directory = dir_ / "not-directory";
  test::write_file(not_directory, "");
  struct {
    std::string manifest;
    std::string said;
  } cases[] = {
      {dir_ / "none/m", "Create file fail " + (dir_ / "none/m") + " (2:No such file or directory)"},
      {not_directory + "/m", "Create file fail " + not_directory + "/m (20:Not a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    tool_result r = with_key("encrypt", "--manifest " + sh_word(c.manifest) + " " + sh_word(src) +
                                            " " + sh_word(dir_ / "out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              stray + " is not part of a package (only setup/ and flash.bin)\n" + c.said + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fwdecrypt::e2e
