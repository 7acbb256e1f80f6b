// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>

#include "decrypt/key_material.h"
#include "decrypt/package_layout.h"

namespace fwdecrypt {

inline constexpr off_t BLOCK_SIZE = 16;

// The check every file passes before a byte of it is written: the library decrypts the
// ciphertext's last block alone, chained on the block before it (or the IV), with padding
// on, and judges its length and padding. Only those (at most 32) bytes are read, with
// pread, so pages of the file that are not yet allocated are never touched.
//
// length is the ciphertext's length (the file may go on with a trailer). Returns 0 and the
// number of plaintext bytes the last block holds, or -1: the library's reason is then on its
// error queue (a read failure is printed instead, and a negative length is refused without
// either, as the library refuses it).
int check_final_block(int fd, const std::string& path, const key_material& key, off_t length,
                      int& final_plaintext);

// The device's verdict on a file of size bytes at path, open as fd, before any of it is
// written: how much of it is ciphertext (the flash image's trailer rule) and whether its last
// block passes. Returns 0 with that length and the plaintext bytes of the last block, or -1
// after the device's messages (the crypto library's report on standard error, which may be
// empty). Every tool that decrypts as the device does asks this before writing.
[[nodiscard]] int judge_ciphertext(int fd, const package_layout& layout, const std::string& path,
                                   off_t size, const key_material& key, off_t& length,
                                   int& final_plaintext);

}  // namespace fwdecrypt
