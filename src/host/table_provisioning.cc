// SPDX-License-Identifier: Apache-2.0
#include "host/table_provisioning.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>

namespace fwdecrypt {
namespace {

// Turns a hex text into a table that lists, for each digit, the positions where it occurs, and
// checks such a table once provisioned. In a row, byte 0 is the count and the positions follow it.
// Filling stops at the first fault, while checking works on a normalised copy and goes on
// collecting. Both word their faults here, where a line longer than 159 characters is cut to fit
// the buffer.
failure format_line(const char* format, auto... args) {
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  return failure_of(line);
}

}  // namespace

std::optional<failure> fill_table_from_text(table_view table, std::string_view text) {
  if (text.size() != table.row_size) {
    return format_line("has %zu characters, not %zu", text.size(), table.row_size);
  }
  std::fill_n(table.bytes, TABLE_ROWS * table.row_size, 0);
  for (std::size_t position = 0; position < text.size(); ++position) {
    int digit = hex_digit_value(text[position]);
    if (digit < 0) return format_line("has a character that is not a hex digit at %zu", position);
    unsigned char* row = table.row(digit);
    // Tested before the count goes up, so the write below never lands beyond slot capacity().
    if (row[0] == table.capacity()) {
      return format_line(
          "uses one digit more than %zu times, more than a table row holds, so it cannot be "
          "provisioned in this format",
          table.capacity());
    }
    ++row[0];
    // After a text that begins "a0a", row a holds 2, POSITION_ZERO, 2 and row 0 holds 1, 1.
    // Position 0 needs its own marker because a plain 0 in the first slot reads as an empty row.
    row[row[0]] = position == 0 ? POSITION_ZERO : static_cast<unsigned char>(position);
  }
  return std::nullopt;
}

std::vector<failure> table_problems(table_view provisioned, const char* label) {
  // Normalising rewrites the rows in place, so it is done on a copy and the provisioned bytes stay
  // as they were.
  std::vector<unsigned char> copy(provisioned.bytes,
                                  provisioned.bytes + TABLE_ROWS * provisioned.row_size);
  table_view table{copy.data(), provisioned.row_size};
  normalise_table(table);
  std::vector<failure> problems;
  std::vector<int> listed(table.row_size, 0);
  for (std::size_t digit = 0; digit < TABLE_ROWS; ++digit) {
    const unsigned char* row = table.row(digit);
    if (provisioned.row(digit)[1] == 0) {  // normalising turns a leading 255 into 0
      if (row[0] != 0) {
        problems.push_back(format_line("%s table row %zu is empty but its count byte is %u", label,
                                       digit, static_cast<unsigned>(row[0])));
      }
      continue;
    }
    for (std::size_t i = 1; i <= row_count(row, table.capacity()); ++i) {
      // Such a position would index past the end of listed, so it is reported and not counted.
      if (row[i] >= table.row_size) {
        problems.push_back(format_line("%s table row %zu lists position %u, beyond the last (%zu)",
                                       label, digit, static_cast<unsigned>(row[i]),
                                       table.row_size - 1));
      } else {
        ++listed[row[i]];
      }
    }
  }
  // With position 3 in two rows and position 5 in none, this adds two lines: 3 is listed 2 times,
  // 5 is not listed.
  for (std::size_t position = 0; position < table.row_size; ++position) {
    if (listed[position] == 0) {
      problems.push_back(format_line("%s position %zu is not listed", label, position));
    } else if (listed[position] > 1) {
      problems.push_back(
          format_line("%s position %zu is listed %d times", label, position, listed[position]));
    }
  }
  // The copy gives away the text as much as the table does, and a vector frees its memory without
  // clearing it.
  OPENSSL_cleanse(copy.data(), copy.size());
  return problems;
}

}  // namespace fwdecrypt
