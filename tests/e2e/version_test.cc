// The release and the OpenSSL version each shipped executable carries.
#include <gtest/gtest.h>

#include <string>

#include "decrypt/version.h"
#include "support/test_support.h"

namespace fwdecrypt::e2e {
namespace {

// "(OpenSSL 3.0.22 1 Jul 2025)" -> "3.0.22 1 Jul 2025"
std::string openssl_part(const std::string& text, const std::string& prefix) {
  if (text.compare(0, prefix.size(), prefix) != 0 || text.empty() || text.back() != ')') return "";
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

std::string host_tool_version(const char* binary) {
  return test::shell_output(std::string(TOOL_RUNNER) + " " + binary + " --version");
}

TEST(VersionTest, HostToolsPrintTheReleaseAndTheirOpenSSL) {
  struct {
    const char* binary;
    const char* name;
  } tools[] = {
      {KEYTOOL_BINARY, "fwdecrypt-keytool"},
  };
  for (const auto& tool : tools) {
    std::string out = host_tool_version(tool.binary);
    ASSERT_FALSE(out.empty()) << tool.name;
    ASSERT_EQ(out.back(), '\n') << out;
    out.pop_back();
    std::string prefix = std::string(tool.name) + " " + FWDECRYPT_VERSION + " (OpenSSL 3.";
    EXPECT_NE(openssl_part(out, prefix), "") << out;
    EXPECT_EQ(out.find('\n'), std::string::npos) << out;
  }
}

// fwdecrypt takes no --version (any run prepares the device): the text is only read from the
// file, and names the same OpenSSL release as the host tools built beside it.
TEST(VersionTest, DeviceToolCarriesTheReleaseAndItsOpenSSL) {
  const std::string binary = test::read_file(FWDECRYPT_BINARY);
  const std::string prefix = std::string("fwdecrypt ") + FWDECRYPT_VERSION + " (OpenSSL 3.";
  std::string::size_type at = binary.find(prefix);
  ASSERT_NE(at, std::string::npos);
  std::string carried = binary.substr(at, binary.find('\0', at) - at);
  std::string keytool = host_tool_version(KEYTOOL_BINARY);
  std::string keytool_prefix = std::string("fwdecrypt-keytool ") + FWDECRYPT_VERSION + " (OpenSSL 3.";
  keytool = keytool.substr(0, keytool.find('\n'));
  EXPECT_EQ(openssl_part(carried, prefix), openssl_part(keytool, keytool_prefix)) << carried;
}

}  // namespace
}  // namespace fwdecrypt::e2e
