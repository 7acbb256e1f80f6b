// SPDX-License-Identifier: Apache-2.0
#include "decrypt/key_material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "support/key_tables.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using test::iv_bytes;
using test::key_bytes;
using test::tables_for;

TEST(KeyMaterialTest, TablesYieldTheKeyAndIvWhateverTheSeed) {
  position_tables tables = tables_for(test::KEY_HEX, test::IV_HEX);
  key_material first;
  key_material second;
  key_material_from_tables(tables, 1, first);
  key_material_from_tables(tables, 1765773600, second);
  EXPECT_EQ(key_bytes(first), test::hex_to_bytes(test::KEY_HEX));
  EXPECT_EQ(iv_bytes(first), test::hex_to_bytes(test::IV_HEX));
  EXPECT_EQ(key_bytes(second), key_bytes(first));
  EXPECT_EQ(iv_bytes(second), iv_bytes(first));
  EXPECT_EQ(first.key[KEY_SIZE], 0);
  EXPECT_EQ(first.iv[IV_SIZE], 0);
}

TEST(KeyMaterialTest, UppercaseDigitsReadLikeLowercase) {
  struct {
    char c;
    unsigned value;
  } cases[] = {{'0', 0},  {'9', 9},   {'a', 10},  {'A', 10}, {'f', 15},
               {'F', 15}, {'g', 'g'}, {'G', 'G'}, {'\0', 0}, {'\xff', 255}};
  for (const auto& c : cases) EXPECT_EQ(text_character_value(c.c), c.value) << c.c;

  std::string upper = test::KEY_HEX;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  position_tables from_upper = tables_for(upper, "000102030405060708090A0B0C0D0E0F");
  position_tables from_lower = tables_for(test::KEY_HEX, test::IV_HEX);
  EXPECT_EQ(from_upper.key, from_lower.key);
  EXPECT_EQ(from_upper.iv, from_lower.iv);
}

TEST(KeyMaterialTest, ProvisionedCountsBeyondTheRowAreNeverFollowed) {
  // An empty row keeps its provisioned count byte; a wild one must not send the builder
  // past the row, even in the last row of the last table.
  std::string iv_hex = std::string(31, '0') + "1";
  position_tables tables = tables_for(test::KEY_HEX, iv_hex);
  tables.iv[15 * IV_ROW_SIZE] = 255;  // row 15 ("f") is empty
  key_material m;
  key_material_from_tables(tables, 9, m);
  EXPECT_EQ(key_bytes(m), test::hex_to_bytes(test::KEY_HEX));
  // the empty row's zero bytes all name position 0, which therefore gets an 'f'
  EXPECT_EQ(iv_bytes(m), test::hex_to_bytes("f" + iv_hex.substr(1)));
}

TEST(KeyMaterialTest, UnlistedPositionsAndStrayPositionsFollowTheConversion) {
  position_tables tables;                  // all rows empty: every position counts as 0
  tables.key[1 * KEY_ROW_SIZE + 1] = 200;  // beyond the text: ignored
  key_material m;
  key_material_from_tables(tables, 3, m);
  EXPECT_EQ(key_bytes(m), std::string(KEY_SIZE, '\0'));
  EXPECT_EQ(iv_bytes(m), std::string(IV_SIZE, '\0'));
}

TEST(KeyMaterialTest, DestructionWipesTheKeyAndIv) {
  // The object lives in a buffer of the test's own, which stays readable after destruction.
  alignas(key_material) unsigned char storage[sizeof(key_material)];
  auto* m = new (storage) key_material;
  key_material_from_tables(tables_for(test::KEY_HEX, test::IV_HEX), 1, *m);
  ASSERT_EQ(key_bytes(*m), test::hex_to_bytes(test::KEY_HEX));
  m->~key_material();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage), sizeof storage),
            std::string(sizeof storage, '\0'));
}

}  // namespace
}  // namespace fwdecrypt
