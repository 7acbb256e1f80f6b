// SPDX-License-Identifier: Apache-2.0
#include "host/stream_cipher.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decrypt/crypto_setup.h"
#include "support/freed_memory.h"
#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

constexpr char SECRET[] = "a line of the plaintext that no freed block may hold";

// The plaintext passes through the input buffer when encrypting and the output buffer when
// decrypting: both are wiped before the heap gets them back.
TEST(StreamCipherTest, TheBuffersLeaveNoPlaintextInFreedMemory) {
  ASSERT_EQ(crypto_begin(), 0);
  key_material key;
  test::set_key_material(key);
  std::string plaintext;
  while (plaintext.size() < 3000) plaintext += SECRET;
  test::temp_dir dir;
  for (bool encrypting : {true, false}) {
    SCOPED_TRACE(encrypting ? "encrypt" : "decrypt");
    std::string input = encrypting ? plaintext : test::openssl_encrypt(plaintext);
    test::write_file(dir / "in", input);
    unique_fd in(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
    unique_fd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(in.valid() && out.valid());
    std::optional<stream_buffers> buffers(std::in_place);
    off_t length = static_cast<off_t>(input.size());
    off_t written = 0;
    ASSERT_FALSE(
        (encrypting
             ? encrypt_stream(in.get(), "in", out.get(), "out", length, key, *buffers)
             : decrypt_stream(in.get(), "in", out.get(), "out", length, key, *buffers, written))
            .has_value());
    test::freed_memory_watch watch(SECRET);
    buffers.reset();
    EXPECT_FALSE(watch.secret_freed());
  }
  // What the watch would see of buffers that were not wiped.
  test::freed_memory_watch watch(SECRET);
  delete new std::vector<char>(plaintext.begin(), plaintext.end());
  EXPECT_TRUE(watch.secret_freed());
}

}  // namespace
}  // namespace fwdecrypt
