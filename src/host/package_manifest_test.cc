// SPDX-License-Identifier: Apache-2.0
#include "host/package_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

sha256_digest filled(unsigned char byte) {
  sha256_digest digest;
  digest.fill(byte);
  return digest;
}

// A name with a backslash and a newline is written as sha256sum writes it, and sha256sum -c
// finds the file by it; the text reads back as it was written.
TEST(PackageManifestTest, EachSectionIsWhatSha256sumChecks) {
  test::temp_dir dir;
  const std::string odd = "setup/a\\b\nc";
  test::run_shell("mkdir -p '" + (dir / "setup") + "'");
  test::write_file(dir / odd, "odd");
  test::write_file(dir / "flash.bin", "flash");
  std::string odd_hex = test::shell_output("printf odd | sha256sum").substr(0, 64);
  std::string flash_hex = test::shell_output("printf flash | sha256sum").substr(0, 64);
  package_manifest manifest;
  manifest.files[odd] = {*digest_from_hex(odd_hex), filled(0x22)};
  manifest.files["flash.bin"] = {*digest_from_hex(flash_hex), filled(0x11)};
  std::string text = manifest_text(manifest);
  EXPECT_EQ(text, "# fwdecrypt-package manifest 1\n# ciphertext\n" + flash_hex + "  flash.bin\n\\" +
                      odd_hex + "  setup/a\\\\b\\nc\n# plaintext\n" + std::string(64, '1') +
                      "  flash.bin\n\\" + std::string(64, '2') + "  setup/a\\\\b\\nc\n");
  test::write_file(dir / "manifest", text);
  EXPECT_EQ(test::run_shell("cd '" + dir.path().string() +
                            "' && awk '/^#/ {s = $2; next} s == \"ciphertext\"' manifest | "
                            "sha256sum --quiet --strict -c"),
            0);
  package_manifest read;
  EXPECT_EQ(parse_manifest(text, read), std::nullopt);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[odd].stored, manifest.files[odd].stored);
  EXPECT_EQ(read.files[odd].plain, filled(0x22));
  EXPECT_EQ(read.files["flash.bin"].plain, filled(0x11));
}

TEST(PackageManifestTest, ReadsOnlyAWholeManifest) {
  const std::string first = "# fwdecrypt-package manifest 1\n";
  const std::string line = std::string(64, 'a') + "  flash.bin\n";
  const std::string other = std::string(64, 'a') + "  setup/x\n";
  struct {
    const char* name;
    std::string text;
    const char* problem;
  } cases[] = {
      {"empty", "", "it is empty"},
      {"another file", "abc  def\n", "line 1 is not \"# fwdecrypt-package manifest 1\""},
      {"no plaintext section", first + "# ciphertext\n" + line, "it has no plaintext section"},
      {"sections swapped", first + "# plaintext\n" + line + "# ciphertext\n" + line,
       "line 2 begins a section again"},
      {"a line before the sections", first + line, "line 2 is not a line of a manifest"},
      {"upper-case hex", first + "# ciphertext\n" + std::string(64, 'A') + "  flash.bin\n",
       "line 3 is not a line of a manifest"},
      {"one space", first + "# ciphertext\n" + std::string(64, 'a') + " flash.bin\n",
       "line 3 is not a line of a manifest"},
      {"an unknown escape", first + "# ciphertext\n\\" + std::string(64, 'a') + "  a\\tb\n",
       "line 3 is not a line of a manifest"},
      {"a path twice", first + "# ciphertext\n" + line + line, "line 4 lists a path again"},
      {"different paths", first + "# ciphertext\n" + line + "# plaintext\n" + other,
       "its sections list different paths"},
      {"cut short", first + "# ciphertext\n" + line + "# plaintext\n" + line.substr(0, 70),
       "its last line has no end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    package_manifest read;
    EXPECT_EQ(parse_manifest(c.text, read), std::optional<std::string>(c.problem));
  }
}

}  // namespace
}  // namespace fwdecrypt
