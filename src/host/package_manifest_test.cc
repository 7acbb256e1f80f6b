// SPDX-License-Identifier: Apache-2.0
#include "host/package_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// Sets every byte to one value, so the digest's hex is a single pair repeated: 0x11 gives
// sixty-four 1s, 0x22 sixty-four 2s. The expected text can then be spelled out without hashing.
sha256_digest filled(unsigned char byte) {
  sha256_digest digest;
  digest.fill(byte);
  return digest;
}

// A name with a backslash and a newline is written as sha256sum writes it, and sha256sum -c
// finds the file by it; the text reads back as it was written.
TEST(PackageManifestTest, EachSectionIsWhatSha256sumChecks) {
  test::temp_dir dir;
  // The path itself holds one backslash and a real newline.
  const std::string odd = "setup/a\\b\nc";
  test::run_shell("mkdir -p '" + (dir / "setup") + "'");
  test::write_file(dir / odd, "odd");
  test::write_file(dir / "flash.bin", "flash");
  // sha256sum follows the hex with spaces and a name, so only the first 64 characters are the
  // digest.
  std::string odd_hex = test::shell_output("printf odd | sha256sum").substr(0, 64);
  std::string flash_hex = test::shell_output("printf flash | sha256sum").substr(0, 64);
  package_manifest manifest;
  // Inserted before flash.bin but expected after it: the map orders by path, and "f" sorts before
  // "s". The plain digests are made up and belong to no file.
  manifest.files[odd] = {*digest_from_hex(odd_hex), filled(0x22)};
  manifest.files["flash.bin"] = {*digest_from_hex(flash_hex), filled(0x11)};
  std::string text = manifest_text(manifest);
  // In the file, the odd path's line begins with one backslash ahead of its hex, its own backslash
  // is doubled, and its newline becomes a backslash and an n, so the entry stays on one line.
  EXPECT_EQ(text, "# fwdecrypt-package manifest 1\n# ciphertext\n" + flash_hex + "  flash.bin\n\\" +
                      odd_hex + "  setup/a\\\\b\\nc\n# plaintext\n" + std::string(64, '1') +
                      "  flash.bin\n\\" + std::string(64, '2') + "  setup/a\\\\b\\nc\n");
  test::write_file(dir / "manifest", text);
  // awk keeps the second word of each "#" line as the current section and passes on only the
  // ciphertext lines, since the made-up plaintext digests would not match. The cd is needed
  // because the listed paths are relative.
  EXPECT_EQ(test::run_shell("cd '" + dir.path().string() +
                            "' && awk '/^#/ {s = $2; next} s == \"ciphertext\"' manifest | "
                            "sha256sum --quiet --strict -c"),
            0);
  package_manifest read;
  EXPECT_EQ(parse_manifest(text, read), std::nullopt);
  // Must stop the test on a wrong count: operator[] below would insert a missing path with an
  // empty entry.
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[odd].stored, manifest.files[odd].stored);
  EXPECT_EQ(read.files[odd].plain, filled(0x22));
  EXPECT_EQ(read.files["flash.bin"].plain, filled(0x11));
}

// Each problem names its line, or says where the text ends, and what is wrong there.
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
      {"the first line alone", first, "it ends after line 1 without a \"# ciphertext\" section"},
      {"no plaintext section", first + "# ciphertext\n" + line,
       "it ends after line 3 without a \"# plaintext\" section"},
      {"sections swapped", first + "# plaintext\n" + line + "# ciphertext\n" + line,
       "line 2 begins \"# plaintext\" before \"# ciphertext\""},
      {"a section twice", first + "# ciphertext\n" + line + "# ciphertext\n",
       "line 4 begins a second \"# ciphertext\" section"},
      {"a line before the sections", first + line, "line 2 comes before \"# ciphertext\""},
      {"upper-case hex", first + "# ciphertext\n" + std::string(64, 'A') + "  flash.bin\n",
       "line 3 has a SHA-256 that is not 64 lower-case hex digits"},
      {"one space", first + "# ciphertext\n" + std::string(64, 'a') + " flash.bin\n",
       "line 3 is not a SHA-256 in hex, two spaces and a path, as sha256sum writes a file's "
       "line"},
      {"no path", first + "# ciphertext\n" + std::string(64, 'a') + "  \n",
       "line 3 is not a SHA-256 in hex, two spaces and a path, as sha256sum writes a file's "
       "line"},
      {"an unknown escape", first + "# ciphertext\n\\" + std::string(64, 'a') + "  a\\tb\n",
       "line 3 has a path with a backslash that is not \\\\ or \\n"},
      {"a path twice", first + "# ciphertext\n" + line + line,
       "line 4 lists flash.bin again, after line 3"},
      {"a path in the ciphertext section only",
       first + "# ciphertext\n" + line + other + "# plaintext\n" + other,
       "line 3 lists flash.bin, which the plaintext section does not"},
      {"a path in the plaintext section only",
       first + "# ciphertext\n" + other + "# plaintext\n" + line + other,
       "line 5 lists flash.bin, which the ciphertext section does not"},
      {"cut short", first + "# ciphertext\n" + line + "# plaintext\n" + line.substr(0, 70),
       "line 5 has no newline at its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manifest for each case, so that entries read from one text cannot show up as repeats
    // in the next.
    package_manifest read;
    // An accepted text returns nullopt, which equals no expected problem, so wrongly accepting one
    // fails too.
    EXPECT_EQ(parse_manifest(c.text, read), std::optional<std::string>(c.problem));
  }
}

}  // namespace
}  // namespace fwdecrypt
