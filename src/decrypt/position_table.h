// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>

#include "generated/shared_numbers.h"

namespace fwdecrypt {

// A position table says, for each hexadecimal digit value (one row each, row j for the
// digit of value j), at which character positions of a hex text that digit stands.
// Byte 0 of a row counts its positions; bytes 1.. list them, position 0 written as 255
// because a byte 0 ends the list.
inline constexpr std::size_t TABLE_ROWS = 16;
inline constexpr std::size_t KEY_ROW_SIZE = 64;  // 64-character key text
inline constexpr std::size_t IV_ROW_SIZE = 32;   // 32-character IV text
inline constexpr std::size_t KEY_TABLE_SIZE = TABLE_ROWS * KEY_ROW_SIZE;
inline constexpr std::size_t IV_TABLE_SIZE = TABLE_ROWS * IV_ROW_SIZE;
inline constexpr std::size_t KEY_STORE_SIZE = KEY_TABLE_SIZE + IV_TABLE_SIZE;
static_assert(KEY_STORE_SIZE == SHARED_KEY_STORE_BYTES, "the pages state another size");
inline constexpr unsigned char POSITION_ZERO = 255;

// The two tables as they are provisioned: key table first, then the IV table.
struct position_tables {
  std::array<unsigned char, KEY_TABLE_SIZE> key{};
  std::array<unsigned char, IV_TABLE_SIZE> iv{};

  position_tables() = default;
  position_tables(const position_tables&) = default;
  position_tables& operator=(const position_tables&) = default;
  ~position_tables();  // wipes the tables: they are the key in another form
};

// One table seen through its rows; row_size is also the length of the text it describes.
struct table_view {
  unsigned char* bytes;
  std::size_t row_size;

  unsigned char* row(std::size_t digit) const { return bytes + digit * row_size; }
  std::size_t capacity() const { return row_size - 1; }
};

inline table_view key_table(position_tables& t) { return {t.key.data(), KEY_ROW_SIZE}; }
inline table_view iv_table(position_tables& t) { return {t.iv.data(), IV_ROW_SIZE}; }

// The value of a hex digit of either case, or -1 for any other character.
int hex_digit_value(char c);

// Rewrites 255 to 0 along the listed positions and stores their number in byte 0. A row
// whose byte 1 is 0 is empty and keeps its byte 0.
void normalise_row(unsigned char* row, std::size_t capacity);
void normalise_table(table_view table);

// How many positions of a normalised row are to be used; never more than the row holds,
// whatever byte 0 says.
std::size_t row_count(const unsigned char* row, std::size_t capacity);

}  // namespace fwdecrypt
