// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decrypt/key_material.h"
#include "support/test_keys.h"
#include "system/failure.h"

namespace fwdecrypt::test {

// A fresh directory under the system's temporary directory, removed with all it holds.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Keeps the calling thread on its first usable CPU while it lives, so that code sizing its
// work by the usable CPUs sees one.
class single_cpu_scope {
 public:
  single_cpu_scope();
  ~single_cpu_scope();
  single_cpu_scope(const single_cpu_scope&) = delete;
  single_cpu_scope& operator=(const single_cpu_scope&) = delete;

 private:
  cpu_set_t saved_;
};

// A stream for code that writes its messages to the one it is given; what it took is read
// back whole.
class captured_stream {
 public:
  captured_stream();
  ~captured_stream();
  captured_stream(const captured_stream&) = delete;
  captured_stream& operator=(const captured_stream&) = delete;

  std::FILE* get() const { return file_; }
  std::string text() const;  // all written to it so far

 private:
  std::FILE* file_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// Sets or clears a directory's append-only flag (chattr +a): entries may be made in it, none
// renamed or removed. Returns false where that is not allowed here (no CAP_LINUX_IMMUTABLE,
// or a file system without the flag).
bool set_append_only(const std::string& dir, bool on);

// Deterministic bytes of any value, different for each seed.
std::string pseudo_random_bytes(std::size_t size, unsigned seed);

// AES-256-CBC with PKCS#7 padding, done by the openssl command line rather than by the
// code under test.
std::string openssl_encrypt(const std::string& plaintext, const char* key_hex = KEY_HEX,
                            const char* iv_hex = IV_HEX);

// The openssl command line's decryption, padding checked.
std::string openssl_decrypt(const std::string& ciphertext, const char* key_hex = KEY_HEX,
                            const char* iv_hex = IV_HEX);

// Encrypts plaintext into path.
void write_encrypted(const std::string& path, const std::string& plaintext,
                     const char* key_hex = KEY_HEX);

void set_key_material(key_material& out, const char* key_hex = KEY_HEX,
                      const char* iv_hex = IV_HEX);

// Bytes from hex text.
std::string hex_to_bytes(const std::string& hex);

// The words of text, split at spaces.
std::vector<std::string> words(const std::string& text);

// The failures' lines, as they are told.
std::vector<std::string> failure_texts(const std::vector<failure>& failures);
// The one failure's text, or "" when there is none.
std::string failure_text_of(const std::optional<failure>& what);

// Runs a shell command; returns its exit status, or -1 when it did not exit normally.
int run_shell(const std::string& command);

// Standard output of a shell command.
std::string shell_output(const std::string& command);

}  // namespace fwdecrypt::test
