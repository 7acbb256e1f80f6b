// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "decrypt/device_lines.h"
#include "decrypt/key_material.h"
#include "decrypt/package_layout.h"

namespace fwdecrypt {

inline constexpr off_t BLOCK_SIZE = 16;

// The check every file passes before a byte of it is written: the library decrypts the
// ciphertext's last block alone, chained on the block before it (or the IV), with padding
// on, and judges its length and padding. Only those (at most 32) bytes are read, with
// pread, so pages of the file that are not yet allocated are never touched.
//
// length is the ciphertext's length (the file may go on with a trailer). Returns nothing and
// the number of plaintext bytes the last block holds, or the failure: a failed read, or a
// crypto failure whose reason is on the library's error queue (a negative length is refused
// as the library refuses it, with nothing queued). A crypto failure is the verdict on the
// file's bytes, or, with CIPHER_SET_UP_FAIL as its action, a library that could not set up
// the cipher (out of memory, no provider with it).
[[nodiscard]] std::optional<failure> check_final_block(int fd, const std::string& path,
                                                       const key_material& key, off_t length,
                                                       int& final_plaintext);

inline constexpr char CIPHER_SET_UP_FAIL[] = "Set up cipher fail";

// Whether a failure of check_final_block() or judge_ciphertext() is the verdict on the file's
// bytes (its length or padding, or that there are none), which the device would give as well;
// a failed read or a cipher that could not be set up is the failure of the machine that asked.
[[nodiscard]] bool is_verdict(const failure& why);

// The device's verdict on a file of size bytes at path, open as fd, before any of it is
// written: how much of it is ciphertext (the flash image's trailer rule) and whether its last
// block passes. Returns nothing with that length and the plaintext bytes of the last block,
// or check_final_block()'s failure; for a file of no bytes, the failure the device meets when
// it maps the file: "Mmap file fail PATH (EINVAL:TEXT)", the kernel's answer to a mapping of
// no bytes. Every tool that decrypts as the device does asks this before writing.
[[nodiscard]] std::optional<failure> judge_ciphertext(int fd, const package_layout& layout,
                                                      const std::string& path, off_t size,
                                                      const key_material& key, off_t& length,
                                                      int& final_plaintext);

// Whether a failure of judge_ciphertext() is its verdict on a file of no bytes, which a tool
// may tell in words of its own.
[[nodiscard]] bool is_empty_file_verdict(const failure& why);

// The device's lines for a failed judgement: a failed read's own line, then the crypto
// library's report, which may be empty; a crypto verdict's report alone; an empty file's
// mapping failure alone.
std::vector<device_line> failed_verdict_lines(const failure& why);

}  // namespace fwdecrypt
