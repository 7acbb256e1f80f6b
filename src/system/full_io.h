// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace fwdecrypt {

// Whole transfers: a signal that interrupts a call, a call that moves fewer bytes than asked,
// or a pipe or terminal in non-blocking mode that is not ready yet, never cuts one short.
// errno tells the cause of a read's -1; a write returns its cause.

// Reads size bytes from fd at its offset. Returns the bytes read, fewer than size only
// where the file ended first, or -1.
[[nodiscard]] ssize_t read_full(int fd, void* buffer, std::size_t size);

// The same at offset, leaving fd's own offset as it is.
[[nodiscard]] ssize_t pread_full(int fd, void* buffer, std::size_t size, off_t offset);

// Writes all size bytes to fd at its offset. Returns 0, or the failure's error number: the
// failed call's errno, or ENOSPC where a write took nothing without saying why (errno is
// then left as it was).
[[nodiscard]] int write_full(int fd, const void* buffer, std::size_t size);

// The same at offset, leaving fd's own offset as it is.
[[nodiscard]] int pwrite_full(int fd, const void* buffer, std::size_t size, off_t offset);

}  // namespace fwdecrypt
