// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "decrypt/position_table.h"
#include "system/failure.h"

namespace fwdecrypt {

inline constexpr std::size_t KEY_SIZE = 32;  // AES-256
inline constexpr std::size_t IV_SIZE = 16;   // one AES block

// The AES-256 key and CBC IV, each followed by a zero byte. Wiped when it goes out of scope
// and never copied, so that the key exists in one place only.
struct key_material {
  std::array<unsigned char, KEY_SIZE + 1> key{};
  std::array<unsigned char, IV_SIZE + 1> iv{};

  key_material() = default;
  key_material(const key_material&) = delete;
  key_material& operator=(const key_material&) = delete;
  ~key_material();
};

// The value a text character stands for: '0'-'9', 'a'-'f' and 'A'-'F' as hex digits, any
// other character its own code (so an unlisted position, still a zero byte, counts as 0).
unsigned text_character_value(char c);

// Assembles the key and IV texts from the tables and converts them to bytes. The tables are
// taken by value because normalising rewrites them. seed only shuffles the digit alphabet;
// the result is the same for every seed.
void key_material_from_tables(position_tables tables, unsigned seed, key_material& out);

// Reads the key store at key_store_path and builds the key material from it. Returns nothing,
// or read_key_store()'s failure saying why the key store was refused.
[[nodiscard]] std::optional<failure> build_key_material(const char* key_store_path,
                                                        key_material& out);

}  // namespace fwdecrypt
