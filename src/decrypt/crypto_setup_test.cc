// SPDX-License-Identifier: Apache-2.0
#include "decrypt/crypto_setup.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>

namespace fwdecrypt {
namespace {

TEST(CryptoSetupTest, StartsAndStartsAgain) {
  EXPECT_EQ(crypto_begin(), 0);
  EXPECT_EQ(crypto_begin(), 0);
}

// A library that cannot make its state refuses every later start, as one whose first
// allocation failed does; the caller must hear of it instead of fetching with no locks.
TEST(CryptoSetupTest, LibraryThatCannotStartIsReported) {
  EXPECT_EXIT(
      {
        static_cast<void>(crypto_begin());  // a library never started has nothing to clean up
        OPENSSL_cleanup();
        std::_Exit(crypto_begin() == -1 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace fwdecrypt
