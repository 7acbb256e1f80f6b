// SPDX-License-Identifier: Apache-2.0
#include "support/test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fwdecrypt::test {

// Gives tests scoped resources and small file, shell and hex helpers. The three classes acquire in
// the constructor, throwing on failure, and release in the destructor, so a test holds each
// resource for one scope. The encryption helpers meet in openssl_enc, which passes data through
// write_file, run_shell and read_file inside a temp_dir.
temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fwdecrypt-test.XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  // With an error code remove_all does not report failures by throwing, which would end the
  // process if it escaped a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

single_cpu_scope::single_cpu_scope() {
  if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("getaffinity");
  // A mask of CPUs 2, 3 and 5 gives first = 2.
  int first = 0;
  while (!CPU_ISSET(first, &saved_)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("setaffinity");
}

// Pid 0 means the calling thread, so the object must be destroyed on the thread that made it.
single_cpu_scope::~single_cpu_scope() { sched_setaffinity(0, sizeof saved_, &saved_); }

captured_stream::captured_stream() : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("cannot make a temporary stream");
}

captured_stream::~captured_stream() { std::fclose(file_); }

std::string captured_stream::text() const {
  // Reading to the end leaves the position there, so later writes append and another call returns
  // the whole text again.
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  // c is an int so that a 0xff byte stays distinct from EOF.
  for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere, and a
  // shorter size gives a prefix of a longer one.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // Extraction skips runs of any whitespace, so "a  b\n" gives "a" and "b" and blank text gives no
  // words.
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

std::vector<std::string> failure_texts(const std::vector<failure>& failures) {
  std::vector<std::string> texts;
  for (const failure& one : failures) texts.push_back(failure_text(one));
  return texts;
}

std::string failure_text_of(const std::optional<failure>& what) {
  return what ? failure_text(*what) : "";
}

int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool set_append_only(const std::string& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only the append-only bit changes; the directory's other flags are written back as read. If
  // reading them failed, the && below skips the write.
  flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
  set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return set;
}

std::string shell_output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

namespace {

std::string openssl_enc(const char* direction, const std::string& input, const char* key_hex,
                        const char* iv_hex) {
  // Removed on return or throw, after read_file has built the result.
  temp_dir scratch;
  std::string in = scratch / "in";
  std::string out = scratch / "out";
  write_file(in, input);
  std::string command = std::string("openssl enc ") + direction + " -aes-256-cbc -K " + key_hex +
                        " -iv " + iv_hex + " -in '" + in + "' -out '" + out + "'";
  if (run_shell(command) != 0) throw std::runtime_error("openssl enc failed");
  return read_file(out);
}

}  // namespace

std::string openssl_encrypt(const std::string& plaintext, const char* key_hex, const char* iv_hex) {
  return openssl_enc("-e", plaintext, key_hex, iv_hex);
}

std::string openssl_decrypt(const std::string& ciphertext, const char* key_hex,
                            const char* iv_hex) {
  return openssl_enc("-d", ciphertext, key_hex, iv_hex);
}

// Uses the default IV, so readers must decrypt with IV_HEX.
void write_encrypted(const std::string& path, const std::string& plaintext, const char* key_hex) {
  write_file(path, openssl_encrypt(plaintext, key_hex));
}

std::string hex_to_bytes(const std::string& hex) {
  std::string bytes;
  // Takes two digits at a time: "0aff" gives 0x0a, 0xff. stoi throws if a pair does not start with
  // a number.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void set_key_material(key_material& out, const char* key_hex, const char* iv_hex) {
  std::string key = hex_to_bytes(key_hex);
  std::string iv = hex_to_bytes(iv_hex);
  // The copy's length comes from the text, so the hex must decode to no more bytes than the field
  // holds; shorter text leaves the field's tail unchanged.
  std::copy(key.begin(), key.end(), out.key.begin());
  std::copy(iv.begin(), iv.end(), out.iv.begin());
}

}  // namespace fwdecrypt::test
