#include "host/version_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "decrypt/version.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// The library's own command line says which OpenSSL it is: "OpenSSL 3.0.22 1 Jul 2025", or
// with "(Library: ...)" after it when the command and the library differ.
std::string openssl_library_version() {
  std::string line = test::shell_output("openssl version");
  std::smatch match;
  if (std::regex_search(line, match, std::regex(R"(\(Library: ([^)]*)\))"))) return match[1];
  return line.substr(0, line.find('\n'));
}

TEST(VersionTextTest, NamesTheProgramTheReleaseAndTheOpenSSLItRunsWith) {
  std::string text = version_text("fwdecrypt-keytool");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(fwdecrypt-keytool \d+\.\d+\.\d+ \(.*\))")))
      << text;
  EXPECT_EQ(text, std::string("fwdecrypt-keytool ") + FWDECRYPT_VERSION + " (" +
                      openssl_library_version() + ")");
}

}  // namespace
}  // namespace fwdecrypt
