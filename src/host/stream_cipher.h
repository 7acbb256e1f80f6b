#pragma once

#include <sys/types.h>

#include <string>

#include "decrypt/key_material.h"

namespace fwdecrypt {

// Both read exactly length bytes from in_fd and write to out_fd at their current offsets, in
// bounded chunks: memory does not grow with the file. They return 0, or -1 after a message
// naming the file and the failed action.

// AES-256-CBC with standard padding, as the device expects every encrypted file.
int encrypt_stream(int in_fd, const std::string& in_path, int out_fd, const std::string& out_path,
                   off_t length, const key_material& key);

// The bytes as they are.
int copy_stream(int in_fd, const std::string& in_path, int out_fd, const std::string& out_path,
                off_t length);

}  // namespace fwdecrypt
