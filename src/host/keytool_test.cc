// SPDX-License-Identifier: Apache-2.0
#include "host/keytool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "decrypt/key_store.h"
#include "host/interruption.h"
#include "host/key_store_writer.h"
#include "host/table_provisioning.h"
#include "host/version_text.h"
#include "support/captured_run.h"
#include "support/child_process.h"
#include "support/freed_memory.h"
#include "support/test_support.h"
#include "system/full_io.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

using run_result = test::captured_run<int>;

// Text on the read end of a pipe, as a shell pipeline gives it to the tool. A thread of its
// own writes it, so that it may be longer than a pipe holds; what the tool leaves unread is
// drained, so that the writer ends.
class piped_text {
 public:
  explicit piped_text(std::string text) : text_(std::move(text)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end_.reset(ends[0]);
    writer_ = std::thread([this, write_end = ends[1]] {
      EXPECT_EQ(write_full(write_end, text_.data(), text_.size()), 0);
      ::close(write_end);
    });
  }
  ~piped_text() {
    char unread[4096];
    while (::read(read_end_.get(), unread, sizeof unread) > 0) {
    }
    writer_.join();
  }
  piped_text(const piped_text&) = delete;
  piped_text& operator=(const piped_text&) = delete;

  int fd() const { return read_end_.get(); }

 private:
  std::string text_;
  unique_fd read_end_;
  std::thread writer_;
};

run_result keytool_reading(std::vector<std::string> args, int input_fd) {
  test::argument_vector argv("fwdecrypt-keytool", std::move(args));
  return test::run_captured([&] { return run_keytool(argv.argc(), argv.argv(), input_fd); });
}

run_result keytool(std::vector<std::string> args, const std::string& input = "") {
  piped_text in(input);
  return keytool_reading(std::move(args), in.fd());
}

// A valid key and IV padded with white space to exactly size bytes.
std::string key_and_iv_padded_to(std::size_t size) {
  std::string text = std::string(test::KEY_HEX) + " " + test::IV_HEX;
  text.resize(size, ' ');
  return text;
}

std::string sha256_of(const std::string& bytes) {
  test::temp_dir dir;
  test::write_file(dir / "message", bytes);
  return test::shell_output("sha256sum '" + (dir / "message") + "' | cut -d' ' -f1");
}

TEST(KeytoolTest, CreateCheckFingerprintRoundTrip) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  run_result created = keytool({"create", store},
                               std::string("\n  ") + test::KEY_HEX + "\n\t" + test::IV_HEX + "\n");
  EXPECT_EQ(created.status, KEYTOOL_OK) << created.err;
  EXPECT_EQ(created.out + created.err, "");
  struct stat st;
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  run_result checked = keytool({"check", store});
  EXPECT_EQ(checked.status, KEYTOOL_OK);
  EXPECT_EQ(checked.out + checked.err, "");

  run_result fingerprint = keytool({"fingerprint", store});
  EXPECT_EQ(fingerprint.status, KEYTOOL_OK);
  EXPECT_EQ(fingerprint.out,
            sha256_of(test::hex_to_bytes(std::string(test::KEY_HEX) + test::IV_HEX)));
  EXPECT_EQ(fingerprint.out.find(test::KEY_HEX), std::string::npos);
}

// A standard input in non-blocking mode, its text still to come, is waited for.
TEST(KeytoolTest, CreateWaitsForANonBlockingStandardInput) {
  test::temp_dir dir;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  unique_fd read_end(ends[0]);
  std::thread writer([write_end = ends[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string text = std::string(test::KEY_HEX) + " " + test::IV_HEX + "\n";
    EXPECT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(write_end);
  });
  run_result r = keytool_reading({"create", dir / "keystore"}, read_end.get());
  writer.join();
  EXPECT_EQ(r.status, KEYTOOL_OK) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "keystore"));
}

TEST(KeytoolTest, CreateRefusesMalformedInputAndWritesNothing) {
  const std::string key = test::KEY_HEX;
  const std::string iv = test::IV_HEX;
  struct {
    const char* name;
    std::string input;
    const char* message;
  } cases[] = {
      {"nothing", "", "found 0 words"},
      {"key only", key, "found 1 words"},
      {"three words", key + " " + iv + " 00", "found 3 words"},
      {"short key", key.substr(1) + " " + iv, "the key has 63 characters, not 64"},
      {"long IV", key + " " + iv + "0", "the IV has 33 characters, not 32"},
      {"NUL after the IV", key + " " + iv + std::string(1, '\0'),
       "standard input holds a NUL byte"},
      {"NUL between them", key + std::string(1, '\0') + iv, "standard input holds a NUL byte"},
      {"not hex", "g" + key.substr(1) + " " + iv,
       "the key has a character that is not a hex digit at 0"},
      {"one digit 64 times", std::string(64, '7') + " " + iv,
       "the key uses one digit more than 63 times, more than a table row holds, so it cannot "
       "be provisioned in this format"},
      {"one digit 32 times", key + " " + std::string(32, '0'),
       "the IV uses one digit more than 31 times, more than a table row holds, so it cannot be "
       "provisioned in this format"},
      {"byte order mark before the IV", key + "\n\xEF\xBB\xBF" + iv,
       "the IV begins with a UTF-8 byte order mark (EF BB BF): save the text without one"},
      {"0x prefix", key + " 0x" + iv, "the IV begins with \"0x\": give the hex digits alone"},
      {"comma after the key", key + ", " + iv,
       "the key has a character that is not a hex digit at 64 (',')"},
      {"good words in over 4096 bytes", key + std::string(4096, ' ') + iv,
       "standard input is longer than 4096 bytes"},
      {"endless input", std::string(100000, 'y'), "standard input is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    run_result r = keytool({"create", dir / "keystore"}, c.input);
    EXPECT_EQ(r.status, KEYTOOL_FAILED);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// The input limit holds at its edge: 4096 bytes are read whole, one more is refused, even
// where the first 4096 alone hold a valid key and IV.
TEST(KeytoolTest, CreateReadsUpTo4096BytesAndNoMore) {
  struct {
    std::size_t size;
    int status;
    const char* err;
  } cases[] = {
      {4095, KEYTOOL_OK, ""},
      {4096, KEYTOOL_OK, ""},
      {4097, KEYTOOL_FAILED, "standard input is longer than 4096 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    test::temp_dir dir;
    std::string store = dir / "keystore";
    run_result r = keytool({"create", store}, key_and_iv_padded_to(c.size));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(std::filesystem::exists(store), c.status == KEYTOOL_OK);
  }
}

// Input that cannot be read is a failure of its own, told as a failed system call is.
// What "openssl enc -P" prints (a salt line, key= and "iv =", upper-case hex) makes the key
// store that the two words of its key and IV make, after a byte order mark too.
TEST(KeytoolTest, CreateTakesTheLinesOfOpensslEncP) {
  test::temp_dir dir;
  std::string printed = test::shell_output(
      "openssl enc -aes-256-cbc -P -pbkdf2 -pass pass:secret -S 0102030405060708");
  ASSERT_NE(printed.find("salt=0102030405060708\n"), std::string::npos) << printed;
  ASSERT_NE(printed.find("iv ="), std::string::npos) << printed;
  std::string words = test::shell_output("printf '%s' '" + printed +
                                         "' | sed -n 's/^key=//p; s/^iv =//p' | tr A-F a-f");
  run_result from_lines = keytool({"create", dir / "from-lines"}, printed);
  EXPECT_EQ(from_lines.status, KEYTOOL_OK) << from_lines.err;
  run_result from_words = keytool({"create", dir / "from-words"}, words);
  EXPECT_EQ(from_words.status, KEYTOOL_OK) << from_words.err;
  EXPECT_EQ(test::read_file(dir / "from-lines"), test::read_file(dir / "from-words"));
  // Saved by an editor that begins UTF-8 text with a byte order mark.
  run_result from_saved = keytool({"create", dir / "from-saved"}, "\xEF\xBB\xBF" + printed);
  EXPECT_EQ(from_saved.status, KEYTOOL_OK) << from_saved.err;
  EXPECT_EQ(test::read_file(dir / "from-saved"), test::read_file(dir / "from-words"));
}

// A key store handed on a descriptor (/dev/fd/N here; "-" in the end-to-end tests) is read
// from it: its size and tables are checked, and the checks of a file (mode, owner, link) are
// left out.
TEST(KeytoolTest, AKeyStoreMayComeThroughAPipe) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  ASSERT_EQ(keytool({"create", store}, std::string(test::KEY_HEX) + " " + test::IV_HEX).status,
            KEYTOOL_OK);
  std::string bytes = test::read_file(store);
  run_result on_file = keytool({"fingerprint", store});
  ASSERT_EQ(on_file.status, KEYTOOL_OK);
  struct {
    std::string text;
    int status;
    std::string err;  // after "Key store PATH", or the whole line
  } cases[] = {
      {bytes, KEYTOOL_OK, ""},
      {bytes.substr(1), KEYTOOL_FAILED, " ended before 1536 bytes\n"},
      {bytes + "x", KEYTOOL_FAILED, " holds more than 1536 bytes\n"},
      {std::string(1536, '\0'), KEYTOOL_FAILED, "key position 0 is not listed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    piped_text in(c.text);
    std::string path = "/dev/fd/" + std::to_string(in.fd());
    run_result r = keytool_reading({"fingerprint", path}, -1);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.status == KEYTOOL_OK ? on_file.out : "");
    std::string said = c.err.rfind(" ", 0) == 0 ? "Key store " + path + c.err : c.err;
    EXPECT_EQ(r.err.substr(0, said.size()), said);
  }
  // The checks of a file stay with a file named by its path.
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  unique_fd loose(::open(store.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(keytool({"check", "/dev/fd/" + std::to_string(loose.get())}).status, KEYTOOL_OK);
  EXPECT_EQ(keytool({"check", store}).status, KEYTOOL_FAILED);
}

// Without PATH, check and fingerprint read the device's key store, as the device does.
TEST(KeytoolTest, CheckAndFingerprintReadTheDevicesKeyStoreWithoutPath) {
  struct stat st;
  if (::lstat(DEVICE_KEY_STORE, &st) == 0) GTEST_SKIP() << DEVICE_KEY_STORE << " exists here";
  for (const char* command : {"check", "fingerprint"}) {
    SCOPED_TRACE(command);
    run_result r = keytool({command});
    EXPECT_EQ(r.status, KEYTOOL_FAILED);
    EXPECT_EQ(r.err, std::string("Open key store fail ") + DEVICE_KEY_STORE +
                         " (2:No such file or directory)\n");
  }
}

TEST(KeytoolTest, CreateReportsInputThatCannotBeRead) {
  test::temp_dir dir;
  unique_fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  run_result r = keytool_reading({"create", dir / "keystore"}, directory.get());
  EXPECT_EQ(r.status, KEYTOOL_FAILED);
  EXPECT_EQ(r.err, "Read standard input fail (21:Is a directory)\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(KeytoolTest, CreateNeverReplacesWhatIsNotAKeyStoreAndLeavesNothingBesideIt) {
  struct {
    const char* name;
    void (*make)(const std::string& target);
    const char* problem;
  } cases[] = {
      {"directory", [](const std::string& t) { std::filesystem::create_directory(t); },
       " exists and is not a regular file\n"},
      {"FIFO", [](const std::string& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); },
       " exists and is not a regular file\n"},
      {"link", [](const std::string& t) { std::filesystem::create_symlink("/dev/null", t); },
       " is a symbolic link\n"},
      {"link to a key store",
       [](const std::string& t) {
         test::write_file(t + ".real", "");
         std::filesystem::create_symlink(t + ".real", t);
       },
       " is a symbolic link\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    std::string target = dir / "keystore";
    c.make(target);
    auto before = std::filesystem::symlink_status(target).type();
    run_result r = keytool({"create", target}, std::string(test::KEY_HEX) + " " + test::IV_HEX);
    EXPECT_EQ(r.status, KEYTOOL_FAILED);
    EXPECT_EQ(r.err, "Key store " + target + c.problem);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename() != "keystore.real") left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"keystore"});
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), before);
  }
}

// A regular file at PATH is replaced only when the device would read it as a key store: notes
// of the same name, or a file of the key store's size that the device refuses, stay as they
// were, and the refusal gives the reasons.
TEST(KeytoolTest, CreateReplacesOnlyAKeyStore) {
  struct {
    const char* name;
    std::string contents;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"notes", "notes\n", 0600, " has 6 bytes, not 1536"},
      {"open to the group", std::string(1536, '\x01'), 0640,
       " has mode 0640; group and others must have none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    std::string target = dir / "notes.txt";
    test::write_file(target, c.contents);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    run_result r = keytool({"create", target}, std::string(test::KEY_HEX) + " " + test::IV_HEX);
    EXPECT_EQ(r.status, KEYTOOL_FAILED);
    EXPECT_EQ(r.err, "Key store " + target + " exists and is not a key store\nKey store " + target +
                         c.reason + "\n");
    EXPECT_TRUE(test::read_file(target) == c.contents);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// A temporary that could not be made has no name worth showing: the message names the key
// store asked for, as the other failures of create do.
TEST(KeytoolTest, CreateNamesTheKeyStoreWhenNoTemporaryCanBeMade) {
  test::temp_dir dir;
  std::string target = dir / "missing/keystore";
  run_result r = keytool({"create", target}, std::string(test::KEY_HEX) + " " + test::IV_HEX);
  EXPECT_EQ(r.status, KEYTOOL_FAILED);
  EXPECT_EQ(r.err,
            "Create temporary key store fail " + target + " (2:No such file or directory)\n");
}

// The line after the refusal of a link or of a file that others may read or own.
std::string accepted_copy(const std::string& shown) {
  return "A copy of your own is accepted: install -m 0600 " + shown + " COPY (or a pipe: -)\n";
}

TEST(KeytoolTest, CheckReportsEveryProblemOnItsOwnLine) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  std::string key_hex = test::KEY_HEX;
  std::replace(key_hex.begin(), key_hex.end(), 'e', 'd');
  position_tables tables;
  ASSERT_FALSE(fill_table_from_text(key_table(tables), key_hex));
  ASSERT_FALSE(fill_table_from_text(iv_table(tables), test::IV_HEX));
  // key row 6 lists position 3 once more, in place of one of its own positions
  unsigned char* row6 = key_table(tables).row(6);
  unsigned char lost = row6[1];
  row6[1] = 3;
  // an IV position beyond the text, and an empty key row with a count
  unsigned char* iv_row0 = iv_table(tables).row(0);
  unsigned char iv_lost = iv_row0[2];
  iv_row0[2] = 32;
  ASSERT_EQ(key_table(tables).row(14)[1], 0);  // no "e" in this key
  key_table(tables).row(14)[0] = 4;
  ASSERT_TRUE(write_key_store(store.c_str(), tables).empty());

  run_result r = keytool({"check", store});
  EXPECT_EQ(r.status, KEYTOOL_FAILED);
  ASSERT_EQ(lost, POSITION_ZERO);  // the key starts with a "6"
  ASSERT_EQ(iv_lost, 1);
  std::string expected =
      "key table row 14 is empty but its count byte is 4\n"
      "key position 0 is not listed\n"
      "key position 3 is listed 2 times\n"
      "IV table row 0 lists position 32, beyond the last (31)\n"
      "IV position 1 is not listed\n";
  EXPECT_EQ(r.out, expected);

  // A key store that is refused is not read: its reasons go to standard error, as every
  // refusal of the engineers' tools does, each on its own line.
  ::chmod(store.c_str(), 0644);
  run_result open = keytool({"check", store});
  EXPECT_EQ(open.status, KEYTOOL_FAILED);
  EXPECT_EQ(open.out, "");
  EXPECT_EQ(open.err, "Key store " + store + " has mode 0644; group and others must have none\n" +
                          accepted_copy(store));
  ASSERT_EQ(::truncate(store.c_str(), 1000), 0);
  run_result open_and_short = keytool({"check", store});
  EXPECT_EQ(open_and_short.status, KEYTOOL_FAILED);
  EXPECT_EQ(open_and_short.out, "");
  EXPECT_EQ(open_and_short.err,
            "Key store " + store + " has mode 0644; group and others must have none\n" +
                "Key store " + store + " has 1000 bytes, not 1536\n" + accepted_copy(store));
}

// A long path must not cut a refusal short, nor its reason off.
TEST(KeytoolTest, KeyStoreRefusalLinesAreNeverCut) {
  test::temp_dir dir;
  std::string deep =
      dir / (std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'));
  std::filesystem::create_directories(deep);
  std::string store = deep + "/keystore";
  position_tables tables;
  ASSERT_FALSE(fill_table_from_text(key_table(tables), test::KEY_HEX));
  ASSERT_FALSE(fill_table_from_text(iv_table(tables), test::IV_HEX));
  ASSERT_TRUE(write_key_store(store.c_str(), tables).empty());
  ::chmod(store.c_str(), 0644);
  run_result r = keytool({"check", store});
  EXPECT_EQ(r.status, KEYTOOL_FAILED);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Key store " + store + " has mode 0644; group and others must have none\n" +
                       accepted_copy(store));
}

// Read with read(2) into one buffer reserved once and wiped: no stdio buffer, no grown
// string, leaves the digits behind, whether the input is short, at the limit or past it.
TEST(KeytoolTest, CreateLeavesNoCopyOfTheKeyInFreedMemory) {
  struct {
    const char* name;
    std::string input;
    int status;
  } cases[] = {
      {"key and IV", std::string(test::KEY_HEX) + "\n" + test::IV_HEX + "\n", KEYTOOL_OK},
      {"4096 bytes", key_and_iv_padded_to(4096), KEYTOOL_OK},
      {"4097 bytes", key_and_iv_padded_to(4097), KEYTOOL_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    std::string store = dir / "keystore";
    piped_text in(c.input);
    std::vector<char*> argv = {const_cast<char*>("fwdecrypt-keytool"), const_cast<char*>("create"),
                               store.data()};
    ::testing::internal::CaptureStderr();
    int status = 0;
    bool key_digits_freed = false;
    {
      // Every block given back to the heap while create reads the key.
      test::freed_memory_watch watch(std::string_view(test::KEY_HEX, 12));
      status = run_keytool(static_cast<int>(argv.size()), argv.data(), in.fd());
      key_digits_freed = watch.secret_freed();
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << err;
    EXPECT_FALSE(key_digits_freed);
  }
}

// The device reads any 1536 bytes as some key; fingerprint must not vouch for one that no
// well-formed store holds, and says why in check's own words.
TEST(KeytoolTest, FingerprintRefusesWhatCheckCallsIllFormed) {
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"zeros", std::string(KEY_STORE_SIZE, '\0')},
      {"random bytes", test::pseudo_random_bytes(KEY_STORE_SIZE, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    std::string store = dir / "keystore";
    test::write_file(store, c.bytes);
    ASSERT_EQ(::chmod(store.c_str(), 0600), 0);
    run_result checked = keytool({"check", store});
    ASSERT_EQ(checked.status, KEYTOOL_FAILED);
    ASSERT_NE(checked.out, "");
    run_result r = keytool({"fingerprint", store});
    EXPECT_EQ(r.status, KEYTOOL_FAILED);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, checked.out);
  }
}

TEST(KeytoolTest, UsageAndHelp) {
  run_result help = keytool({"--help"});
  EXPECT_EQ(help.status, KEYTOOL_OK);
  EXPECT_NE(help.out.find("fingerprint"), std::string::npos);
  EXPECT_NE(help.out.find("\n--  "), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  // A failed flush of the directory leaves the new key store written, and says so.
  EXPECT_NE(keytool({"create", "--help"}).out.find("PATH is the new key store"), std::string::npos);
  run_result version = keytool({"--version"});
  EXPECT_EQ(version.status, KEYTOOL_OK);
  EXPECT_EQ(version.out, version_text("fwdecrypt-keytool") + "\n");
  EXPECT_EQ(version.err, "");
}

// A usage error names its problem in one line on standard error, then where the usage is;
// nothing is read or written. The commands take no options: "--force" is refused, not taken
// for a key store's name.
TEST(KeytoolTest, UsageErrorsNameTheirProblem) {
  struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{}, "no command"},
      {{"erase", "/tmp/x"}, "unknown command: erase"},
      {{"bogus", "x"}, "unknown command: bogus"},
      {{"x\nDecrypt fail forged", "k"}, "unknown command: x\\nDecrypt fail forged"},
      {{"erase", "--help"}, "unknown command: erase"},
      {{"--version", "x"}, "unknown command: --version"},
      {{"--help", "check"}, "unknown command: --help"},
      {{"check", "a", "b"}, "check takes at most one PATH"},
      {{"create"}, "create takes one PATH"},
      {{"create", "a", "b"}, "create takes one PATH"},
      {{"fingerprint", "--", "-k", "x"}, "fingerprint takes at most one PATH"},
      {{"create", "--force", "keystore"}, "unknown option: --force"},
      {{"create", "keystore", "--force"}, "unknown option: --force"},
      {{"check", "-k"}, "unknown option: -k"},
      // Standard input is a key store to read, never one to write.
      {{"create", "-"}, "unknown option: -"},
      // An empty PATH names no key store; create would otherwise fill a temporary before
      // finding out.
      {{"create", ""}, "an empty PATH names no key store"},
      {{"check", ""}, "an empty PATH names no key store"},
      {{"fingerprint", ""}, "an empty PATH names no key store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    test::temp_dir dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    run_result r = keytool(c.args, std::string(test::KEY_HEX) + " " + test::IV_HEX);
    EXPECT_EQ(r.status, KEYTOOL_USAGE);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("fwdecrypt-keytool: ") + c.problem +
                         "\nTry 'fwdecrypt-keytool --help'.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    ASSERT_EQ(::chdir("/"), 0);
  }
}

// A PATH that looks like an option follows "--".
TEST(KeytoolTest, APathThatLooksLikeAnOptionFollowsTheEndOfOptions) {
  test::temp_dir dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  for (const char* path : {"-k", "--"}) {
    SCOPED_TRACE(path);
    run_result created =
        keytool({"create", "--", path}, std::string(test::KEY_HEX) + " " + test::IV_HEX);
    EXPECT_EQ(created.status, KEYTOOL_OK) << created.err;
    EXPECT_TRUE(std::filesystem::exists(dir / path));
  }
  ASSERT_EQ(::chdir("/"), 0);
}

// "COMMAND --help" prints that command's usage, whatever else is given, and does nothing else:
// no key store is read or written.
TEST(KeytoolTest, EachCommandPrintsItsOwnUsage) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  const std::vector<std::string> commands = {"create", "check", "fingerprint"};
  for (const std::string& command : commands) {
    for (const std::vector<std::string>& rest :
         std::vector<std::vector<std::string>>{{"--help"}, {store, "--help"}, {"--help", store}}) {
      std::vector<std::string> args = {command};
      args.insert(args.end(), rest.begin(), rest.end());
      SCOPED_TRACE(testing::PrintToString(args));
      run_result r = keytool(args, std::string(test::KEY_HEX) + " " + test::IV_HEX);
      EXPECT_EQ(r.status, KEYTOOL_OK);
      EXPECT_EQ(r.err, "");
      std::string operand = command == "create" ? " PATH\n" : " [--json] [PATH]\n";
      EXPECT_EQ(r.out.rfind("usage: fwdecrypt-keytool " + command + operand, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("exit status:"), std::string::npos) << r.out;
      for (const std::string& other : commands) {
        if (other != command) {
          EXPECT_EQ(r.out.find("keytool " + other), std::string::npos);
        }
      }
      struct stat st;
      EXPECT_NE(::lstat(store.c_str(), &st), 0);
    }
  }
  EXPECT_EQ(keytool({"erase", "--help"}).status, KEYTOOL_USAGE);
}

// create catches SIGINT and SIGTERM around the writing: one that comes meanwhile leaves no
// new file, leaves an older key store as it was, and then ends the process.
TEST(KeytoolTest, AnInterruptedCreateLeavesNothingNew) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  ASSERT_EQ(keytool({"create", store}, std::string(test::KEY_HEX) + " " + test::IV_HEX).status,
            KEYTOOL_OK);
  std::string before = test::read_file(store);
  int status = test::wait_status_of([&] {
    catch_interruptions();
    ::raise(SIGINT);
    position_tables other;
    if (!write_key_store(store.c_str(), other).empty()) return 2;  // it ends silently
    release_interruptions();
    return 3;
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"keystore"});
  EXPECT_TRUE(test::read_file(store) == before);
}

}  // namespace
}  // namespace fwdecrypt
