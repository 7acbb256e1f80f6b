#include "decrypt/key_material.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "decrypt/key_store.h"
#include "host/key_store_writer.h"
#include "host/table_provisioning.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

std::string key_bytes(const key_material& m) {
  return std::string(reinterpret_cast<const char*>(m.key.data()), KEY_SIZE);
}
std::string iv_bytes(const key_material& m) {
  return std::string(reinterpret_cast<const char*>(m.iv.data()), IV_SIZE);
}

position_tables tables_for(const std::string& key_hex, const std::string& iv_hex) {
  position_tables tables;
  EXPECT_EQ(fill_table_from_text(key_table(tables), key_hex), "");
  EXPECT_EQ(fill_table_from_text(iv_table(tables), iv_hex), "");
  return tables;
}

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

TEST(KeyMaterialTest, PositionZeroIsWrittenAs255AndCountedAfterNormalising) {
  unsigned char row[KEY_ROW_SIZE] = {99, POSITION_ZERO, 7, 40, 0, 12};
  normalise_row(row, KEY_ROW_SIZE - 1);
  const unsigned char expected[] = {3, 0, 7, 40, 0, 12};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), row));

  unsigned char empty[IV_ROW_SIZE] = {0, 0, 5};
  normalise_row(empty, IV_ROW_SIZE - 1);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(empty[2], 5);
}

TEST(KeyMaterialTest, AFullRowEndsAtItsLastByte) {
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

class KeyStoreTest : public ::testing::Test {
 protected:
  void provision() {
    position_tables tables = tables_for(test::KEY_HEX, test::IV_HEX);
    ASSERT_EQ(write_key_store(store_.c_str(), tables), 0);
  }

  std::pair<int, std::string> build(key_material& m) {
    ::testing::internal::CaptureStderr();
    int result = build_key_material(store_.c_str(), m);
    return {result, ::testing::internal::GetCapturedStderr()};
  }

  test::temp_dir dir_;
  std::string store_ = dir_ / "keystore";
};

TEST_F(KeyStoreTest, ProvisionedStoreBuildsTheKey) {
  provision();
  struct stat st;
  ASSERT_EQ(::stat(store_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(KEY_STORE_SIZE));
  key_material m;
  auto [result, err] = build(m);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(key_bytes(m), test::hex_to_bytes(test::KEY_HEX));
  EXPECT_EQ(iv_bytes(m), test::hex_to_bytes(test::IV_HEX));
}

TEST_F(KeyStoreTest, AProcessHoldingTheKeyLeavesNoCoreDump) {
  provision();
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  key_material m;
  EXPECT_EQ(build(m).first, 0);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

TEST_F(KeyStoreTest, RefusesAnUnprotectedOrMisshapenStore) {
  std::string elsewhere = dir_ / "elsewhere";
  struct refusal {
    const char* name;
    void (*spoil)(const std::string& store, const std::string& elsewhere);
    const char* reason;
    bool needs_root = false;
  } refusals[] = {
      {"missing", [](const std::string& s, const std::string&) { ::unlink(s.c_str()); },
       "(2:No such file or directory)"},
      {"symbolic link",
       [](const std::string& s, const std::string& e) {
         ::rename(s.c_str(), e.c_str());
         ::symlink(e.c_str(), s.c_str());
       },
       "is a symbolic link"},
      {"directory",
       [](const std::string& s, const std::string&) {
         ::unlink(s.c_str());
         ::mkdir(s.c_str(), 0700);
       },
       "is not a regular file"},
      {"fifo",
       [](const std::string& s, const std::string&) {
         ::unlink(s.c_str());
         ::mkfifo(s.c_str(), 0600);
       },
       "is not a regular file"},
      {"group readable", [](const std::string& s, const std::string&) { ::chmod(s.c_str(), 0640); },
       "has mode 0640"},
      {"other user",
       [](const std::string& s, const std::string&) {
         (void)::chown(s.c_str(), ::geteuid() + 1, -1);
       },
       "is owned by user", true},
      {"too short",
       [](const std::string& s, const std::string&) { (void)::truncate(s.c_str(), 1535); },
       "has 1535 bytes, not 1536"},
      {"too long",
       [](const std::string& s, const std::string&) { (void)::truncate(s.c_str(), 1537); },
       "has 1537 bytes, not 1536"},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && ::geteuid() != 0) continue;
    std::filesystem::remove_all(store_);
    std::filesystem::remove_all(elsewhere);
    provision();
    r.spoil(store_, elsewhere);
    key_material m;
    auto [result, err] = build(m);
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find(store_), std::string::npos) << err;
    EXPECT_NE(err.find(r.reason), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace fwdecrypt
