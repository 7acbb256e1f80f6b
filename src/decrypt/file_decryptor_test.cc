// SPDX-License-Identifier: Apache-2.0
#include "decrypt/file_decryptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/allocation_failure.h"
#include "support/file_decryptor_fixture.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

using test::read_file;
using test::write_file;

// Runs the decryptor on real files and checks the result, what went to each output stream and, in
// nearly every test, what is left of the file. The parameterized tests run both with and without a
// single-CPU scope; the others cover refusals, short flash images, huge and sparse files, hard
// links, retries and failing finishing calls. Tests that depend on what a run remembers keep one
// file_decryptor and hand it to decrypt_with. Expected messages carry Linux errno numbers.
constexpr std::size_t MiB = 1024 * 1024;

using test::FileDecryptorTest;

// The decryptor uses every usable CPU: each table runs once on all of them (several on the
// machines the suite runs on, qemu-arm included) and once on one.
class FileDecryptorOnCpusTest : public FileDecryptorTest,
                                public ::testing::WithParamInterface<bool> {
 protected:
  FileDecryptorOnCpusTest() {
    if (GetParam()) one_cpu_.emplace();
  }

  // Empty in the AllCpus runs; otherwise held for the test object's whole life, so it covers the
  // entire test body.
  std::optional<test::single_cpu_scope> one_cpu_;
};

INSTANTIATE_TEST_SUITE_P(Cpus, FileDecryptorOnCpusTest, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "OneCpu" : "AllCpus";
                         });

TEST_P(FileDecryptorOnCpusTest, DecryptsInPlaceAcrossChunkBoundaries) {
  // Plaintext sizes around the padding block and the 1 MiB minimum segment, over many 64 KiB
  // cipher steps; 3 MiB of plaintext is 3 MiB + 16 bytes of ciphertext, cut into segments
  // where more than one CPU is usable.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                           std::size_t{17}, MiB - 16, MiB - 1, MiB, MiB + 1, 3 * MiB}) {
    SCOPED_TRACE(size);
    std::string path = dir_ / "setup/payload";
    std::string plaintext = test::pseudo_random_bytes(size, static_cast<unsigned>(size));
    test::write_encrypted(path, plaintext);
    captured o = decrypt(path);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_file(path), plaintext);
  }
}

struct failure_case {
  const char* name;
  std::string contents;
  std::string expected_out;  // with PATH for the file's path
  const char* expected_err;  // a text the report must contain; "" for none
};

// The search resumes after the inserted path, so a path that itself contains PATH is not expanded
// again and the loop ends.
std::string replace_path(std::string text, const std::string& path) {
  for (std::string::size_type at = text.find("PATH"); at != std::string::npos;
       at = text.find("PATH", at + path.size())) {
    text.replace(at, 4, path);
  }
  return text;
}

TEST_P(FileDecryptorOnCpusTest, AFileThatFailsKeepsEveryByte) {
  std::string good = test::openssl_encrypt(test::pseudo_random_bytes(2 * MiB + 5, 7));
  std::string damaged_padding = good;
  damaged_padding[damaged_padding.size() - 20] ^= 0x5a;  // block before the last: its padding
  std::string big_wrong_key =
      test::openssl_encrypt(test::pseudo_random_bytes(3 * MiB, 8), test::OTHER_KEY_HEX);
  const failure_case cases[] = {
      {"length not a multiple of 16", good.substr(0, good.size() - 1), "Decrypt fail PATH\n",
       "wrong final block length"},
      {"one partial block", std::string(5, 'x'), "Decrypt fail PATH\n", "wrong final block length"},
      {"damaged padding", damaged_padding, "Decrypt fail PATH\n", "bad decrypt"},
      {"wrong key", big_wrong_key, "Decrypt fail PATH\n", "bad decrypt"},
      {"empty file", "", "Mmap file fail PATH (22:Invalid argument)\nDecrypt fail PATH\n", ""},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / "setup/payload";
    write_file(path, c.contents);
    captured o = decrypt(path);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.out, replace_path(c.expected_out, path));
    if (*c.expected_err == '\0') {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_NE(o.err.find(c.expected_err), std::string::npos) << o.err;
    }
    EXPECT_EQ(read_file(path), c.contents);
  }
}

TEST_F(FileDecryptorTest, RefusesWhatIsNotARegularFileReachedDirectly) {
  std::string target = dir_ / "target";
  std::string ciphertext = test::openssl_encrypt("secret payload");
  write_file(target, ciphertext);
  std::string link = dir_ / "setup/link";
  std::string fifo = dir_ / "setup/fifo";
  std::string missing = dir_ / "setup/missing";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct {
    std::string path;
    std::string expected_out;
  } cases[] = {
      {link, "Open file fail PATH (40:Too many levels of symbolic links)\n"},
      {fifo, "Not a regular file PATH\n"},
      {missing, "Open file fail PATH (2:No such file or directory)\n"},
      {dir_ / "setup", "Open file fail PATH (21:Is a directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    captured o = decrypt(c.path);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.out, replace_path(c.expected_out + "Decrypt fail PATH\n", c.path));
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(read_file(target), ciphertext);
}

TEST_F(FileDecryptorTest, FlashImageNoLongerThanItsTrailerKeepsItsLength) {
  std::string flash = layout().flash_image;
  struct {
    std::string contents;
    bool reported;
    std::string expected_out;
  } cases[] = {
      {"12345678", true, ""},  // nothing left to decrypt: a crypto report
      {"1234567", false, ""},  // shorter than the trailer: nothing for the library to say
      {"1", false, ""},
      {"", false, "Mmap file fail " + flash + " (22:Invalid argument)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents.size());
    write_file(flash, c.contents);
    captured o = decrypt(flash);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.out, c.expected_out + "Decrypt fail " + flash + "\n");
    if (c.reported) {
      EXPECT_NE(o.err.find("wrong final block length"), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(read_file(flash), c.contents);
  }
}

TEST_F(FileDecryptorTest, FileLargerThanTheAddressSpaceIsLeftAsItIs) {
  // 5 GiB, sparse: a 32-bit process cannot map it; a 64-bit one maps it and the library
  // rejects its final block. Either way nothing is written and nothing is narrowed.
  std::string path = dir_ / "setup/huge";
  const off_t size = off_t{5} << 30;
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  captured o = decrypt(path);
  EXPECT_EQ(o.status, -1);
  if (sizeof(void*) < 8) {
    EXPECT_EQ(o.out.rfind("Mmap file fail " + path, 0), 0u) << o.out;
  } else {
    EXPECT_NE(o.err.find("bad decrypt"), std::string::npos) << o.err;
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(st.st_blocks, 0);  // not a byte written
}

TEST_F(FileDecryptorTest, AFileReachedTwiceIsDecryptedOnce) {
  std::string plaintext = test::pseudo_random_bytes(4096, 11);
  std::string first = dir_ / "setup/first";
  std::string second = dir_ / "setup/second";
  test::write_encrypted(first, plaintext);
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
  file_decryptor decryptor(key_, layout());
  EXPECT_EQ(decrypt_with(decryptor, first).status, 0);
  captured again = decrypt_with(decryptor, second);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Already decrypted " + second + "\n");
  EXPECT_EQ(read_file(second), plaintext);
}

TEST_F(FileDecryptorTest, AFailedFileMayBeTriedAgain) {
  std::string path = dir_ / "setup/payload";
  std::string ciphertext = test::openssl_encrypt("retry me");
  write_file(path, ciphertext.substr(0, 15));
  file_decryptor decryptor(key_, layout());
  EXPECT_EQ(decrypt_with(decryptor, path).status, -1);
  write_file(path, ciphertext);
  EXPECT_EQ(decrypt_with(decryptor, path).status, 0);
  EXPECT_EQ(read_file(path), "retry me");
}

TEST_F(FileDecryptorTest, FileWithHolesIsAllocatedAndDecrypted) {
  // A megabyte hole, then ciphertext: the hole's zero blocks are ciphertext too, and
  // writing their plaintext must not depend on finding free pages halfway through.
  std::string path = dir_ / "setup/sparse";
  std::string tail = test::openssl_encrypt(test::pseudo_random_bytes(40000, 12));
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(MiB)), 0);
  std::string whole = std::string(MiB, '\0') + tail;
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tail;
  }
  ASSERT_LT(::lseek(unique_fd(::open(path.c_str(), O_RDONLY)).get(), 0, SEEK_HOLE),
            static_cast<off_t>(whole.size()));
  std::string expected = test::openssl_decrypt(whole);
  captured o = decrypt(path);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_TRUE(read_file(path) == expected);
}

// Really unmaps, so the mapping doesn't outlive the test, and sets errno afterwards so that munmap
// can't overwrite it.
int failing_unmap(void* base, std::size_t length) {
  ::munmap(base, length);
  errno = EIO;
  return -1;
}

int failing_truncate(int, off_t) {
  errno = EPERM;
  return -1;
}

// The plaintext is in the file once the mapping is written, whether or not the unmap worked:
// the file is cut all the same and counts as done, so that a second path to it is known. A
// file that cannot be cut is encrypted back to every byte it had, its trailer kept.
TEST_F(FileDecryptorTest, FailingUnmapOrTruncateLeavesPlaintextOrCiphertextWhole) {
  struct {
    finishing_calls calls;
    const char* expected_out;
    bool done;
  } cases[] = {
      {{failing_unmap, ::ftruncate}, "Munmap fail (5:Input/output error)\n", true},
      {{::munmap, failing_truncate},
       "Truncate fail (1:Operation not permitted)\nDecrypt fail PATH\n",
       false},
      {{failing_unmap, failing_truncate},
       "Munmap fail (5:Input/output error)\nTruncate fail (1:Operation not permitted)\n"
       "Decrypt fail PATH\n",
       false},
  };
  // Several segments and restoration steps; the flash image keeps its trailer.
  std::string plaintext = test::pseudo_random_bytes(3 * MiB + 5, 31);
  std::string ciphertext = test::openssl_encrypt(plaintext) + "TRAILER!";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_out);
    std::string path = layout().flash_image;
    write_file(path, ciphertext);
    file_decryptor decryptor(key_, layout());
    decryptor.set_finishing_calls(c.calls);
    captured o = decrypt_with(decryptor, path);
    EXPECT_EQ(o.status, c.done ? 0 : -1);
    EXPECT_EQ(o.out, replace_path(c.expected_out, path));
    EXPECT_TRUE(read_file(path) == (c.done ? plaintext : ciphertext));
    captured again = decrypt_with(decryptor, path);
    EXPECT_EQ(again.out, c.done ? "Already decrypted " + path + "\n" : o.out);
  }
}

// Each allocation of a file's decryption fails in turn, until one runs with none failing:
// the file is then plaintext and done, or every byte of its ciphertext and told as failed,
// never anything between. The path is too long for a string's own room.
TEST_F(FileDecryptorTest, FailedAllocationLeavesTheFileWholeEitherWay) {
  std::string plaintext = test::pseudo_random_bytes(2 * MiB + 3, 17);
  std::string ciphertext = test::openssl_encrypt(plaintext);
  std::filesystem::create_directory(dir_ / "setup/a-directory-of-a-long-name");
  std::string path = dir_ / "setup/a-directory-of-a-long-name/payload";
  std::size_t count = 1;
  for (bool failed = true; failed; ++count) {
    SCOPED_TRACE(count);
    write_file(path, ciphertext);
    file_decryptor decryptor(key_, layout());
    file_result o;
    {
      test::failing_allocation failing(count);
      o = decryptor.decrypt_file_in_place(path);
      failed = failing.failed();
    }
    std::string now = read_file(path);
    if (o.done) {
      EXPECT_TRUE(now == plaintext);
      EXPECT_TRUE(o.lines.empty());
    } else {
      ASSERT_TRUE(failed);
      EXPECT_TRUE(now == ciphertext);
      EXPECT_TRUE(o.memory_short);
      // Not recorded as done: the next path to it (here the same) decrypts it.
      file_result again = decryptor.decrypt_file_in_place(path);
      EXPECT_TRUE(again.done);
      EXPECT_TRUE(again.lines.empty());
      EXPECT_TRUE(read_file(path) == plaintext);
    }
  }
  EXPECT_GT(count, 2u);  // some allocation was failed
}

// At a second path to a file already decrypted, memory running out loses the line only.
TEST_F(FileDecryptorTest, FailedAllocationAtAFurtherPathKeepsTheFileDone) {
  std::string path = dir_ / "setup/payload";
  test::write_encrypted(path, "payload");
  file_decryptor decryptor(key_, layout());
  ASSERT_TRUE(decryptor.decrypt_file_in_place(path).done);
  std::string further = dir_ / "setup/a-further-path-of-a-long-name";
  ASSERT_EQ(::link(path.c_str(), further.c_str()), 0);
  for (std::size_t count = 1; count <= 2; ++count) {
    test::failing_allocation failing(count);
    file_result o = decryptor.decrypt_file_in_place(further);
    EXPECT_TRUE(o.done);
  }
  EXPECT_EQ(read_file(path), "payload");
}

int unsupported_allocation(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// Where the file system has no fallocate (ext2), the holes are filled with the zeros they
// read as, and the file is decrypted all the same.
TEST_F(FileDecryptorTest, HolesAreFilledWhereNothingCanBeAllocated) {
  std::string path = dir_ / "setup/sparse";
  std::string tail = test::openssl_encrypt(test::pseudo_random_bytes(40000, 13));
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(MiB)), 0);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tail;
  }
  std::string expected = test::openssl_decrypt(std::string(MiB, '\0') + tail);
  file_decryptor decryptor(key_, layout());
  decryptor.set_finishing_calls({::munmap, ::ftruncate, unsupported_allocation});
  captured o = decrypt_with(decryptor, path);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_TRUE(read_file(path) == expected);
}

// A file under another process's read lease is decrypted once the lease is broken: the open
// for writing waits for it, instead of failing with EWOULDBLOCK. The lease's holder is a
// child that the breaking signal (SIGIO, at its default) ends.
TEST_F(FileDecryptorTest, FileUnderAReadLeaseWaitsForTheLease) {
  std::string path = dir_ / "setup/leased";
  test::write_encrypted(path, "leased plaintext");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(path.c_str(), O_RDONLY);
    char answer = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 'n';
  EXPECT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  if (answer != 'y') {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "no read lease can be taken here";
  }
  captured o = decrypt(path);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(read_file(path), "leased plaintext");
}

}  // namespace
}  // namespace fwdecrypt
