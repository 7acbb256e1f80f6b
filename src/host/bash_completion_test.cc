// SPDX-License-Identifier: Apache-2.0
#include "host/bash_completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/keytool.h"
#include "host/package_tool.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// What bash offers after the words typed so far (the last one being completed), one a line,
// sorted, with the completion script of the tool sourced.
std::string offered(const std::string& script, const std::string& function,
                    const std::string& words, const std::string& dir) {
  test::write_file(dir + "/completion", script);
  return test::shell_output("cd '" + dir + "' && bash -c '. ./completion; COMP_WORDS=(" + words +
                            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + function +
                            "; printf \"%s\\n\" \"${COMPREPLY[@]}\"' | LC_ALL=C sort");
}

// The commands and each command's own options, as --help gives them; an option's value and
// the operands are names of files (the package tool's operands, directories).
TEST(BashCompletionTest, OffersWhatTheHelpTablesHold) {
  test::temp_dir dir;
  std::filesystem::create_directory(dir / "pkg");
  std::filesystem::create_directory(dir / "my pkg");
  test::write_file(dir / "store", "");
  test::write_file(dir / "key store", "");
  std::string package = bash_completion(package_tool_rules(), operand_kind::directories);
  std::string keytool = bash_completion(keytool_rules(), operand_kind::files);
  struct {
    const std::string* script;
    const char* function;
    const char* words;
    const char* expected;
  } cases[] = {
      {&package, "_fwdecrypt_package", "fwdecrypt-package \"\"",
       "--help\n--version\ndecrypt\nencrypt\nverify\n"},
      {&package, "_fwdecrypt_package", "fwdecrypt-package ve", "verify\n"},
      {&package, "_fwdecrypt_package", "fwdecrypt-package encrypt --",
       "--\n--help\n--json\n--key-store\n--manifest\n--no-patch\n--trailer\n"},
      {&package, "_fwdecrypt_package", "fwdecrypt-package verify --",
       "--\n--against\n--help\n--json\n--key-store\n--manifest\n--no-patch\n--trailer\n"},
      {&package, "_fwdecrypt_package", "fwdecrypt-package decrypt --",
       "--\n--help\n--json\n--key-store\n--trailer\n"},
      {&package, "_fwdecrypt_package", "fwdecrypt-package verify --key-store s", "store\n"},
      {&package, "_fwdecrypt_package", "fwdecrypt-package verify --key-store = s", "store\n"},
      {&package, "_fwdecrypt_package", "fwdecrypt-package verify \"\"", "my pkg\npkg\n"},
      // A name with a space is one word.
      {&package, "_fwdecrypt_package", "fwdecrypt-package verify --key-store k", "key store\n"},
      {&keytool, "_fwdecrypt_keytool", "fwdecrypt-keytool \"\"",
       "--help\n--version\ncheck\ncreate\nfingerprint\n"},
      {&keytool, "_fwdecrypt_keytool", "fwdecrypt-keytool check s", "store\n"},
      {&keytool, "_fwdecrypt_keytool", "fwdecrypt-keytool check --", "--\n--help\n--json\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(offered(*c.script, c.function, c.words, dir.path().string()), c.expected);
  }
  EXPECT_NE(package.find("complete -o filenames -F _fwdecrypt_package fwdecrypt-package\n"),
            std::string::npos);
}

}  // namespace
}  // namespace fwdecrypt
