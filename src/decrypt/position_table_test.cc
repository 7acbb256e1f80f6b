// SPDX-License-Identifier: Apache-2.0
#include "decrypt/position_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decrypt/key_material.h"
#include "support/key_tables.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using test::key_bytes;
using test::tables_for;

TEST(PositionTableTest, PositionZeroIsWrittenAs255AndCountedAfterNormalising) {
  unsigned char row[KEY_ROW_SIZE] = {99, POSITION_ZERO, 7, 40, 0, 12};
  normalise_row(row, KEY_ROW_SIZE - 1);
  const unsigned char expected[] = {3, 0, 7, 40, 0, 12};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), row));

  unsigned char empty[IV_ROW_SIZE] = {0, 0, 5};
  normalise_row(empty, IV_ROW_SIZE - 1);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(empty[2], 5);
}

TEST(PositionTableTest, AFullRowEndsAtItsLastByte) {
  // 63 'a' digits and one 'b': row 10 is full; nothing beyond it is read as a position.
  std::string key_hex = "b" + std::string(63, 'a');
  position_tables tables = tables_for(key_hex, test::IV_HEX);
  tables.key[11 * KEY_ROW_SIZE] = 200;  // row 11's count byte, right after the full row
  unsigned char* row = key_table(tables).row(10);
  normalise_row(row, KEY_ROW_SIZE - 1);
  EXPECT_EQ(row[0], 63);
  key_material m;
  key_material_from_tables(tables, 5, m);
  EXPECT_EQ(key_bytes(m), test::hex_to_bytes(key_hex));
}

}  // namespace
}  // namespace fwdecrypt
