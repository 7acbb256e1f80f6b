// SPDX-License-Identifier: Apache-2.0
#include "decrypt/key_material.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "decrypt/key_store.h"

namespace fwdecrypt {
namespace {

// Room for the hex text; every position a table byte can name (0..255) falls inside.
constexpr std::size_t TEXT_BUFFER_SIZE = 1025;

using text_buffer = std::array<char, TEXT_BUFFER_SIZE>;

// Takes 0 to 15 only: 7 gives '7', and 12 gives 'a' + 2, which is 'c'.
char digit_character(int value) {
  return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
}

// A random permutation of the sixteen digit characters, and for each digit value the slot
// that holds it. The texts are assembled through it so that the digits are never written
// in their plain order.
struct shuffled_alphabet {
  std::array<char, TABLE_ROWS> slots{};
  // The inverse of slots: slots[slot_of_value[v]] is digit_character(v) for each v once the
  // shuffle is done.
  std::array<std::size_t, TABLE_ROWS> slot_of_value{};
};

// Draws digits until each of the sixteen has a slot, throwing repeats away. std::srand() reseeds
// the generator of the whole process.
shuffled_alphabet shuffle_alphabet(unsigned seed) {
  std::srand(seed);
  shuffled_alphabet alphabet;
  std::size_t filled = 0;
  while (filled < TABLE_ROWS) {
    int value = std::rand() % static_cast<int>(TABLE_ROWS);
    char candidate = digit_character(value);
    // Only the filled slots are searched; the rest are still zero bytes.
    if (std::memchr(alphabet.slots.data(), candidate, filled) != nullptr) continue;
    alphabet.slots[filled] = candidate;
    alphabet.slot_of_value[value] = filled;
    ++filled;
  }
  return alphabet;
}

// Where two rows name the same position, the higher digit wins, because its row is written later.
void fill_text(table_view table, const shuffled_alphabet& alphabet, text_buffer& text) {
  for (std::size_t digit = 0; digit < TABLE_ROWS; ++digit) {
    const unsigned char* row = table.row(digit);
    char character = alphabet.slots[alphabet.slot_of_value[digit]];
    // Byte 0 of a row is its count, so the positions start at 1. One past the digits, such as 200,
    // still lands in the buffer but is never converted.
    for (std::size_t i = 1; i <= row_count(row, table.capacity()); ++i) text[row[i]] = character;
  }
}

template <std::size_t N>
void text_to_bytes(const text_buffer& text, std::array<unsigned char, N>& out) {
  // N includes the closing zero byte, so a 33-byte key takes 32 rounds and reads characters 0 to
  // 63.
  for (std::size_t i = 0; i + 1 < N; ++i) {
    unsigned high = text_character_value(text[2 * i]);
    unsigned low = text_character_value(text[2 * i + 1]);
    // The characters '3' and 'c' give 3 * 16 | 12, which is 0x3c.
    out[i] = static_cast<unsigned char>(((high * 16) | low) & 0xff);
  }
  out[N - 1] = 0;
}

}  // namespace

unsigned text_character_value(char c) {
  int digit = hex_digit_value(c);
  // Without the cast to unsigned char, '\xff' would become a huge value instead of 255 where char
  // is signed.
  return digit >= 0 ? static_cast<unsigned>(digit) : static_cast<unsigned char>(c);
}

key_material::~key_material() {
  // A plain memset just before the object's end could be optimised away; OPENSSL_cleanse() is not.
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(iv.data(), iv.size());
}

void key_material_from_tables(position_tables tables, unsigned seed, key_material& out) {
  text_buffer key_text{};
  text_buffer iv_text{};
  // Both tables are normalised before fill_text() reads their row counts.
  normalise_table(key_table(tables));
  normalise_table(iv_table(tables));
  shuffled_alphabet alphabet = shuffle_alphabet(seed);
  fill_text(key_table(tables), alphabet, key_text);
  fill_text(iv_table(tables), alphabet, iv_text);
  text_to_bytes(key_text, out.key);
  text_to_bytes(iv_text, out.iv);
  // The texts spell out the key and IV in hex, so they are wiped as well.
  OPENSSL_cleanse(key_text.data(), key_text.size());
  OPENSSL_cleanse(iv_text.data(), iv_text.size());
}

std::optional<failure> build_key_material(const char* key_store_path, key_material& out) {
  position_tables tables;
  std::vector<failure> refusals = read_key_store(key_store_path, tables);
  if (!refusals.empty()) return refusals.front();
  key_material_from_tables(tables, static_cast<unsigned>(std::time(nullptr)), out);
  return std::nullopt;
}

}  // namespace fwdecrypt
