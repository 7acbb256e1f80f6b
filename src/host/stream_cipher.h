// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "decrypt/key_material.h"
#include "host/progress_sink.h"
#include "system/failure.h"

namespace fwdecrypt {

// The bytes AES-256-CBC with standard padding makes of plaintext bytes.
off_t encrypted_size(off_t plaintext);

// The chunk buffers of a run, made once and handed to every file: a package of thousands of
// small files must not pay for megabytes of fresh memory each. Both may hold plaintext, so
// both are wiped when they go. With them goes where the run tells the bytes it has read.
class stream_buffers {
 public:
  stream_buffers();
  ~stream_buffers();
  stream_buffers(const stream_buffers&) = delete;
  stream_buffers& operator=(const stream_buffers&) = delete;

  std::vector<unsigned char> input;   // a chunk as read
  std::vector<unsigned char> output;  // what the cipher makes of it
  progress_sink progress;             // told of each chunk read
};

// Each reads exactly length bytes from in_fd and writes to out_fd at their current offsets, in
// bounded chunks: memory does not grow with the file. Each returns nothing, or the failure,
// naming the file and the failed action; an interruption (see host/interruption.h) stops
// them between chunks with a failure that the caller does not tell, since the run then ends
// by its signal (interrupted() says so). The cipher is handed at most CIPHER_STEP bytes per call,
// as on the device. A cipher context that cannot be allocated throws std::bad_alloc, as memory that
// runs out anywhere else in the run does.

// AES-256-CBC with standard padding, as the device expects every encrypted file.
[[nodiscard]] std::optional<failure> encrypt_stream(int in_fd, const std::string& in_path,
                                                    int out_fd, const std::string& out_path,
                                                    off_t length, const key_material& key,
                                                    stream_buffers& buffers);

// The inverse, for a ciphertext whose last block the device's check has passed; the padding
// is taken off. plaintext receives the bytes written.
[[nodiscard]] std::optional<failure> decrypt_stream(int in_fd, const std::string& in_path,
                                                    int out_fd, const std::string& out_path,
                                                    off_t length, const key_material& key,
                                                    stream_buffers& buffers, off_t& plaintext);

// The bytes as they are.
[[nodiscard]] std::optional<failure> copy_stream(int in_fd, const std::string& in_path, int out_fd,
                                                 const std::string& out_path, off_t length,
                                                 stream_buffers& buffers);

}  // namespace fwdecrypt
