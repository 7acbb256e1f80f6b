// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "decrypt/key_material.h"
#include "decrypt/position_table.h"
#include "host/table_provisioning.h"

// Key material and position tables as the unit tests of the key, its tables and its store
// build and compare them: tables are filled by the engineers' provisioning code.
namespace fwdecrypt::test {

inline std::string key_bytes(const key_material& m) {
  return std::string(reinterpret_cast<const char*>(m.key.data()), KEY_SIZE);
}
inline std::string iv_bytes(const key_material& m) {
  return std::string(reinterpret_cast<const char*>(m.iv.data()), IV_SIZE);
}

inline position_tables tables_for(const std::string& key_hex, const std::string& iv_hex) {
  position_tables tables;
  EXPECT_FALSE(fill_table_from_text(key_table(tables), key_hex));
  EXPECT_FALSE(fill_table_from_text(iv_table(tables), iv_hex));
  return tables;
}

}  // namespace fwdecrypt::test
