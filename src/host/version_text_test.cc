// SPDX-License-Identifier: Apache-2.0
#include "host/version_text.h"

#include <gtest/gtest.h>

#include <string>

#include "generated/version.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

// The OpenSSL named in the text is the linked one: "OpenSSL 1.1.1w  11 Sep 2023" or "OpenSSL
// 3.0.22 25 Aug 2026", of the version its headers give, and held as a string of its own in
// the library file (a shared library or the static archive).
TEST(VersionTextTest, NamesTheProgramTheReleaseAndTheOpenSSLItRunsWith) {
  std::string text = version_text("fwdecrypt-keytool");
  std::string prefix = std::string("fwdecrypt-keytool ") + FWDECRYPT_VERSION + " (";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  ASSERT_EQ(text.back(), ')') << text;
  std::string library = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  EXPECT_EQ(library.rfind(std::string("OpenSSL ") + LINKED_LIBCRYPTO_VERSION + " ", 0), 0u)
      << library;
  EXPECT_NE(test::read_file(LINKED_LIBCRYPTO_FILE).find(library + '\0'), std::string::npos)
      << library << " is not the text of " << LINKED_LIBCRYPTO_FILE;
}

}  // namespace
}  // namespace fwdecrypt
