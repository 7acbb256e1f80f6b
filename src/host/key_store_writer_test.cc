// SPDX-License-Identifier: Apache-2.0
#include "host/key_store_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "support/allocation_failure.h"
#include "support/child_process.h"
#include "support/key_tables.h"
#include "support/test_support.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

std::string bytes_of(const position_tables& tables) {
  return std::string(reinterpret_cast<const char*>(tables.key.data()), tables.key.size()) +
         std::string(reinterpret_cast<const char*>(tables.iv.data()), tables.iv.size());
}

// The lines the keytool tells, as it writes them.
std::string told(const std::vector<failure>& lines) {
  std::string text;
  for (const failure& line : lines) text += failure_text(line) + "\n";
  return text;
}

std::vector<std::string> names_in(const test::temp_dir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename());
  }
  return names;
}

// The ways the system can lack what the unnamed file needs: each must end in the same key
// store, through a named temporary.
int no_unnamed_files(int) {
  errno = EOPNOTSUPP;
  return -1;
}
int no_tmpfile_flag(int) {
  errno = EISDIR;
  return -1;
}
int no_proc(int, int, const char*) {
  errno = ENOENT;
  return -1;
}

int kill_at_flush(int) {
  ::raise(SIGKILL);
  return -1;
}

// A key store that appears at the path while the new one is flushed.
std::string appearing_path;
int flush_while_another_appears(int fd) {
  test::write_file(appearing_path, "another");
  return ::fsync(fd);
}

// The first two temporary names tried are taken.
int taken_names = 0;
int link_after_two_taken(int fd, int directory_fd, const char* name) {
  if (std::string(name).rfind(".fwdecrypt-", 0) == 0 && taken_names < 2) {
    ++taken_names;
    errno = EEXIST;
    return -1;
  }
  return link_unnamed_file(fd, directory_fd, name);
}

// What each flush met: a directory, or the key store's file with its count of names, and the
// bytes the key store's path held at that moment.
struct flush_record {
  bool directory;
  nlink_t names;
  std::string at_path;
  bool operator==(const flush_record&) const = default;
};
std::vector<flush_record> flushes;
std::string recorded_path;
// Fails the flush of what fail_when picks (nothing by default), after recording it.
bool (*fail_when)(const flush_record&) = nullptr;

int recording_flush(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  std::string at_path =
      std::filesystem::exists(recorded_path) ? test::read_file(recorded_path) : "";
  flushes.push_back({S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : st.st_nlink, at_path});
  if (fail_when != nullptr && fail_when(flushes.back())) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

bool a_directory(const flush_record& r) { return r.directory; }
bool a_named_file(const flush_record& r) { return !r.directory && r.names > 0; }

class KeyStoreWriterTest : public ::testing::Test {
 protected:
  // An older key store, of other tables than the ones written.
  void provision_older() {
    ASSERT_EQ(told(write_key_store(store_.c_str(), older_)), "");
    older_bytes_ = test::read_file(store_);
  }

  // The directory holds the key store, and it holds the tables, mode 0600.
  void expect_written() {
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"keystore"});
    EXPECT_TRUE(test::read_file(store_) == bytes_of(tables_));
    struct stat st;
    ASSERT_EQ(::lstat(store_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  test::temp_dir dir_;
  std::string store_ = dir_ / "keystore";
  position_tables tables_ = test::tables_for(test::KEY_HEX, test::IV_HEX);
  position_tables older_ = test::tables_for(test::OTHER_KEY_HEX, test::IV_HEX);
  std::string older_bytes_;
};

// Whatever ends the run while the key store is written, SIGKILL included, leaves nothing
// new: no half-made key store, no named copy of one, an older key store as it was.
TEST_F(KeyStoreWriterTest, AKillDuringTheFlushLeavesNothingNew) {
  {
    unique_fd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unique_fd probe(open_unnamed_file(directory.get()));
    if (!probe.valid() && errno == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files here";
  }
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "replacing an older key store" : "no older key store");
    std::filesystem::remove(store_);
    if (older) provision_older();
    int status = test::wait_status_of([&] {
      key_store_calls calls;
      calls.flush = kill_at_flush;
      return write_key_store(store_.c_str(), tables_, calls).empty() ? 0 : 1;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(names_in(dir_),
              older ? std::vector<std::string>{"keystore"} : std::vector<std::string>{});
    if (older) {
      EXPECT_TRUE(test::read_file(store_) == older_bytes_);
    }
  }
}

// An older key store is replaced in one rename, not rewritten in place: a reader that has it
// open still reads the whole older key store.
TEST_F(KeyStoreWriterTest, ReplacesAnOlderKeyStoreByARename) {
  provision_older();
  unique_fd reader(::open(store_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  key_store_calls calls;
  calls.link_unnamed = link_after_two_taken;
  taken_names = 0;
  ASSERT_EQ(told(write_key_store(store_.c_str(), tables_, calls)), "");
  EXPECT_EQ(taken_names, 2);
  expect_written();
  std::string seen(older_bytes_.size() + 1, '\0');
  EXPECT_EQ(::pread(reader.get(), seen.data(), seen.size(), 0),
            static_cast<ssize_t>(older_bytes_.size()));
  seen.resize(older_bytes_.size());
  EXPECT_TRUE(seen == older_bytes_);
}

// A key store that appears at the path meanwhile is not replaced: create was asked for a new
// one there, and the other may be someone's.
TEST_F(KeyStoreWriterTest, AKeyStoreThatAppearsMeanwhileIsKept) {
  appearing_path = store_;
  key_store_calls calls;
  calls.flush = flush_while_another_appears;
  EXPECT_EQ(told(write_key_store(store_.c_str(), tables_, calls)),
            "Link key store fail " + store_ + " (17:File exists)\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"keystore"});
  EXPECT_TRUE(test::read_file(store_) == "another");
}

// Where the directory makes no unnamed files, or /proc is missing, a named temporary serves,
// and the key store ends the same, new or replacing an older one.
TEST_F(KeyStoreWriterTest, WithoutUnnamedFilesANamedTemporaryServes) {
  struct {
    const char* name;
    key_store_calls calls;
  } cases[] = {
      {"no unnamed files in the file system", {.open_unnamed = no_unnamed_files}},
      {"no O_TMPFILE in the kernel", {.open_unnamed = no_tmpfile_flag}},
      {"no /proc", {.link_unnamed = no_proc}},
  };
  for (const auto& c : cases) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (older ? ", replacing" : ", new"));
      std::filesystem::remove(store_);
      if (older) provision_older();
      EXPECT_EQ(told(write_key_store(store_.c_str(), tables_, c.calls)), "");
      expect_written();
    }
  }
}

// Memory that runs out at any allocation of the writing, new or replacing, unnamed or through a
// named temporary, leaves no temporary: the key store is the older one as it was, or none,
// or the new one whole.
TEST_F(KeyStoreWriterTest, FailedAllocationLeavesNoTemporary) {
  struct {
    const char* name;
    key_store_calls calls;
  } ways[] = {{"unnamed", {}}, {"named temporary", {.open_unnamed = no_unnamed_files}}};
  for (const auto& way : ways) {
    for (bool older : {false, true}) {
      bool failed = true;
      for (std::size_t count = 1; failed; ++count) {
        SCOPED_TRACE(std::string(way.name) + (older ? ", replacing, " : ", new, ") +
                     std::to_string(count));
        std::filesystem::remove(store_);
        if (older) provision_older();
        bool thrown = false;
        {
          test::failing_allocation failing(count);
          try {
            static_cast<void>(write_key_store(store_.c_str(), tables_, way.calls));
          } catch (const std::bad_alloc&) {
            thrown = true;
          }
          failed = failing.failed();
        }
        std::vector<std::string> names = names_in(dir_);
        if (names.empty()) {
          EXPECT_TRUE(thrown && !older);
          continue;
        }
        EXPECT_EQ(names, std::vector<std::string>{"keystore"});
        std::string bytes = test::read_file(store_);
        EXPECT_TRUE(bytes == bytes_of(tables_) || (older && bytes == older_bytes_));
      }
    }
  }
}

// The file is flushed before it has a name, where that costs nothing, and again once it has
// one (a file system may skip the flush of a file with no name, and the directory's flush
// would then write a name for an empty file); only then does it replace an older key store,
// and the directory's flush comes last.
TEST_F(KeyStoreWriterTest, TheNamedFileIsFlushedBeforeItsDirectory) {
  recorded_path = store_;
  fail_when = nullptr;
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "replacing" : "new");
    std::filesystem::remove(store_);
    if (older) provision_older();
    flushes.clear();
    ASSERT_EQ(told(write_key_store(store_.c_str(), tables_, {.flush = recording_flush})), "");
    std::string before = older ? older_bytes_ : "";
    std::string linked = older ? older_bytes_ : bytes_of(tables_);
    EXPECT_EQ(flushes, (std::vector<flush_record>{
                           {false, 0, before}, {false, 1, linked}, {true, 0, bytes_of(tables_)}}));
    expect_written();
  }
}

// A failed flush once the key store has its name: before the rename, nothing new is left and
// an older key store stays as it was; after it (the directory's flush), the new key store is
// in place, any older one gone, and the message says so.
TEST_F(KeyStoreWriterTest, AFailedFlushSaysWhatItLeaves) {
  recorded_path = store_;
  struct {
    const char* name;
    bool (*fails)(const flush_record&);
    key_store_calls calls;
  } cases[] = {
      {"the named file's flush", a_named_file, {.flush = recording_flush}},
      {"the directory's flush", a_directory, {.flush = recording_flush}},
      {"the directory's flush, named temporary",
       a_directory,
       {.open_unnamed = no_unnamed_files, .flush = recording_flush}},
  };
  for (const auto& c : cases) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (older ? ", replacing" : ", new"));
      fail_when = nullptr;
      std::filesystem::remove(store_);
      if (older) provision_older();
      fail_when = c.fails;
      std::string err = told(write_key_store(store_.c_str(), tables_, c.calls));
      fail_when = nullptr;
      if (c.fails == a_directory) {
        EXPECT_EQ(err, "Sync directory fail " + dir_.path().string() + " (5:Input/output error)\n" +
                           store_ + " is the new key store; it may not survive a power loss\n");
        expect_written();
      } else {
        EXPECT_EQ(err, "Sync key store fail " + store_ + " (5:Input/output error)\n");
        EXPECT_EQ(names_in(dir_),
                  older ? std::vector<std::string>{"keystore"} : std::vector<std::string>{});
        if (older) {
          EXPECT_TRUE(test::read_file(store_) == older_bytes_);
        }
      }
    }
  }
}

// Another file renamed over the new key store while its flush fails: that file is not the
// new key store, and stays; the line says so, with no errno, since no call failed there.
std::string replaced_path;
int flush_while_replaced(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return ::fsync(fd);
  test::write_file(replaced_path + ".other", "another");
  if (::rename((replaced_path + ".other").c_str(), replaced_path.c_str()) != 0) return -1;
  errno = EIO;
  return -1;
}

TEST_F(KeyStoreWriterTest, AnotherFileAtThePathIsNotRemovedAndNotTakenForTheKeyStore) {
  replaced_path = store_;
  EXPECT_EQ(told(write_key_store(store_.c_str(), tables_, {.flush = flush_while_replaced})),
            "Sync key store fail " + store_ + " (5:Input/output error)\n" +
                "Remove key store fail " + store_ +
                " (another file has its name now, left as it is)\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"keystore"});
  EXPECT_TRUE(test::read_file(store_) == "another");
}

// In an append-only directory the rename over an older key store fails, and so does the
// removal of the temporary: what is left, a whole key store, is named.
TEST_F(KeyStoreWriterTest, ATemporaryThatCannotBeRemovedIsNamed) {
  provision_older();
  if (!test::set_append_only(dir_.path(), true)) GTEST_SKIP() << "no append-only directories here";
  std::string err = told(write_key_store(store_.c_str(), tables_));
  std::vector<std::string> names = names_in(dir_);
  ASSERT_TRUE(test::set_append_only(dir_.path(), false));
  EXPECT_TRUE(test::read_file(store_) == older_bytes_);
  ASSERT_EQ(names.size(), 2u);
  std::string left = names[0] == "keystore" ? names[1] : names[0];
  EXPECT_EQ(left.rfind(".fwdecrypt-", 0), 0u) << left;
  EXPECT_EQ(err, "Rename key store fail " + store_ + " (1:Operation not permitted)\n" +
                     "Remove temporary key store fail " + (dir_ / left) +
                     " (1:Operation not permitted)\n");
}

}  // namespace
}  // namespace fwdecrypt
