// SPDX-License-Identifier: Apache-2.0
#include "decrypt/position_table.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace fwdecrypt {
// Turns position rows ended by a zero byte into counted rows, in which position 0 can stand as a
// plain 0. Rows must be normalised before row_count() is asked, since it takes byte 0 as the
// count.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

position_tables::~position_tables() {
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(iv.data(), iv.size());
}

void normalise_row(unsigned char* row, std::size_t capacity) {
  if (row[1] == 0) return;
  std::size_t count = 0;
  // The capacity is tested first, so a full key row stops at 63 without a read beyond its last
  // byte.
  while (count < capacity && row[count + 1] != 0) {
    if (row[count + 1] == POSITION_ZERO) row[count + 1] = 0;
    ++count;
  }
  row[0] = static_cast<unsigned char>(count);
}

void normalise_table(table_view table) {
  for (std::size_t digit = 0; digit < TABLE_ROWS; ++digit) {
    normalise_row(table.row(digit), table.capacity());
  }
}

std::size_t row_count(const unsigned char* row, std::size_t capacity) {
  return std::min<std::size_t>(row[0], capacity);
}

}  // namespace fwdecrypt
