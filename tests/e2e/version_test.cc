// SPDX-License-Identifier: Apache-2.0
// The release and the OpenSSL version each shipped executable carries.
#include "generated/version.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace fwdecrypt::e2e {
namespace {

// "NAME VERSION (OpenSSL 3.0.22 1 Jul 2025)" -> "3.0.22 1 Jul 2025"; "" for any other text.
std::string openssl_release(const std::string& text, const std::string& name) {
  const std::string prefix = name + " " + FWDECRYPT_VERSION + " (OpenSSL ";
  if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 2 || text.back() != ')') {
    return "";
  }
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

// The first line a host tool prints for --version, run as the tests run every binary.
std::string version_line(const char* binary) {
  std::string out = test::shell_output(std::string(TOOL_RUNNER) + " " + binary + " --version");
  return out.substr(0, out.find('\n'));
}

TEST(VersionTest, HostToolsPrintTheReleaseAndTheirOpenSSL) {
  struct {
    const char* binary;
    const char* name;
  } tools[] = {
      {KEYTOOL_BINARY, "fwdecrypt-keytool"},
      {PACKAGE_BINARY, "fwdecrypt-package"},
  };
  for (const auto& tool : tools) {
    std::string out =
        test::shell_output(std::string(TOOL_RUNNER) + " " + tool.binary + " --version");
    ASSERT_FALSE(out.empty()) << tool.name;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    EXPECT_NE(openssl_release(out.substr(0, out.size() - 1), tool.name), "") << out;
  }
}

// fwdecrypt takes no --version (any run prepares the device): the text is read from the
// file, and names the OpenSSL release the keytool built beside it reports.
TEST(VersionTest, DeviceToolCarriesTheReleaseAndItsOpenSSL) {
  const std::string binary = test::read_file(FWDECRYPT_BINARY);
  const std::string::size_type at =
      binary.find(std::string("fwdecrypt ") + FWDECRYPT_VERSION + " (");
  ASSERT_NE(at, std::string::npos);
  const std::string carried = binary.substr(at, binary.find('\0', at) - at);
  EXPECT_NE(openssl_release(carried, "fwdecrypt"), "") << carried;
  EXPECT_EQ(openssl_release(carried, "fwdecrypt"),
            openssl_release(version_line(KEYTOOL_BINARY), "fwdecrypt-keytool"));
}

}  // namespace
}  // namespace fwdecrypt::e2e
