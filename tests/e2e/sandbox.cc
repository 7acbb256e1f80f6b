// SPDX-License-Identifier: Apache-2.0
#include "e2e/sandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// Inside single quotes the shell gives no character a meaning except the closing quote, so each
// quote in the word closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Splits on whitespace alone and honours no quoting, so a word of tool_runner cannot itself
// contain a space. Empty text gives no words.
std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Quoting each word keeps empty words and words with spaces as single array elements. An empty
// list still yields name=(), so the variable is set either way.
std::string bash_array(const std::string& name, const std::vector<std::string>& words) {
  std::string line = name + "=(";
  for (const std::string& word : words) line += shell_quoted(word) + " ";
  return line + ")\n";
}

std::vector<std::string> numbers(const std::vector<int>& values) {
  std::vector<std::string> words;
  for (int value : values) words.push_back(std::to_string(value));
  return words;
}

}  // namespace

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The probe runs once per process, on the first call, and its result is kept for every later test.
// It tries the same namespaces that run() asks for, plus a tmpfs mount.
std::optional<std::string> sandbox_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    // Standard error is merged in so that a failed command's own message becomes the reason;
    // success is exactly "ok" and a newline, and any extra output counts as failure.
    std::string output = test::shell_output(
        "unshare --mount --pid --fork --mount-proc sh -c "
        "'mount -t tmpfs probe /mnt && echo ok' 2>&1");
    if (output == "ok\n") return std::nullopt;
    return output.empty() ? std::string("unshare failed") : output;
  }();
  return reason;
}

std::string run_result::ramdisk_file(const std::string& relative) const {
  return test::read_file(work + "/out/ramdisk/" + relative);
}

bool run_result::ramdisk_has(const std::string& relative) const {
  // symlink_status does not follow links, so a dangling symbolic link still counts as present.
  return fs::exists(fs::symlink_status(work + "/out/ramdisk/" + relative));
}

// A record that was never written reads as empty, which lets tests compare against "" directly;
// recorded() tells an absent record from an empty one.
std::string run_result::record(const std::string& name) const {
  return recorded(name) ? test::read_file(work + "/out/record/" + name) : "";
}

bool run_result::recorded(const std::string& name) const {
  return fs::exists(work + "/out/record/" + name);
}

// work_ is initialised from dir_, so dir_ must stay declared before it in the class. The
// directories are made first because keytool writes the key store into the etc layer.
sandbox::sandbox() : work_(dir_.path().string()) {
  fs::create_directories(work_ + "/ramdisk");
  fs::create_directories(work_ + "/etc");
  fs::create_directories(work_ + "/usr_bin");
  fs::create_directories(work_ + "/out/record");
  std::string store = key_store_upper();
  fs::create_directories(fs::path(store).parent_path());
  // The key and IV reach keytool on standard input as one line, separated by a space.
  std::string command = std::string("printf '%s %s\\n' ") + test::KEY_HEX + " " + test::IV_HEX +
                        " | " + TOOL_RUNNER + " " + KEYTOOL_BINARY + " create " +
                        shell_quoted(store);
  if (test::run_shell(command) != 0) ADD_FAILURE() << "keytool create failed";
  // The default device has no verify_pkg; a test that wants one supplies it through
  // usr_bin_file(), which takes the name off the removal list again.
  remove_from_usr_bin("verify_pkg");
}

std::string sandbox::key_store_upper() const {
  std::string device_path = DEVICE_KEY_STORE;
  // rfind with position 0 is a prefix test. The five characters of "/etc/" are then dropped, so
  // /etc/a/b would map to etc/a/b under the work directory.
  EXPECT_EQ(device_path.rfind("/etc/", 0), 0u) << "the sandbox lays the key store over /etc";
  return work_ + "/etc/" + device_path.substr(5);
}

// The explicit chmod gives the file exactly the requested mode, whatever the umask, and also when
// the file already existed.
void sandbox::put(const std::string& path, const std::string& contents, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  test::write_file(path, contents);
  ::chmod(path.c_str(), mode);
}

void sandbox::encrypted(const std::string& relative, const std::string& plaintext, mode_t mode) {
  put(work_ + "/ramdisk/" + relative, test::openssl_encrypt(plaintext), mode);
}

void sandbox::plain(const std::string& relative, const std::string& contents, mode_t mode) {
  put(work_ + "/ramdisk/" + relative, contents, mode);
}

void sandbox::package_from(const std::string& dir) {
  // The "/." copies the directory's contents instead of the directory itself, and -a keeps modes,
  // symbolic links and hard links within the tree.
  if (test::run_shell("cp -a " + shell_quoted(dir) + "/. " + shell_quoted(work_ + "/ramdisk/")) !=
      0) {
    ADD_FAILURE() << "cannot copy the package " << dir;
  }
}

std::string sandbox::package_path(const std::string& relative) const {
  return work_ + "/ramdisk/" + relative;
}

void sandbox::encrypted_script(const std::string& relative, const std::string& body) {
  encrypted(relative, "#!/bin/sh\n" + body, 0755);
}

void sandbox::package_scripts(int check_status, int patch_status) {
  encrypted_script("setup/check",
                   "echo check ran\n"
                   "echo check >>\"$RECORD/order\"\n"
                   "readlink /proc/$$/fd/0 >\"$RECORD/check.stdin\"\n"
                   "cat >\"$RECORD/check.input\" 2>/dev/null ||"
                   " echo unreadable >\"$RECORD/check.input\"\n"
                   "df -k /mnt/ramdisk | awk 'NR==2 {print $2}' >\"$RECORD/ramdisk.kb\"\n"
                   "exit " +
                       std::to_string(check_status) + "\n");
  encrypted_script("setup/patch",
                   "echo patch ran\n"
                   "echo patch >>\"$RECORD/order\"\n"
                   "exit " +
                       std::to_string(patch_status) + "\n");
}

void sandbox::etc_file(const std::string& relative, const std::string& contents, mode_t mode) {
  put(work_ + "/etc/" + relative, contents, mode);
}

void sandbox::usr_bin_file(const std::string& name, const std::string& contents, mode_t mode) {
  // Without this the name would be both supplied and listed for removal.
  std::erase(removed_, name);
  put(work_ + "/usr_bin/" + name, contents, mode);
}

// Turns the public fields into bash assignments in the scenario file, so fields changed after
// run() has called this have no effect on that run. Free text and array elements go through
// shell_quoted() so that bash reads them back unchanged.
void sandbox::write_scenario() const {
  std::vector<std::string> tool_env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                       "RECORD=" + work_ + "/out/record"};
  // A sanitizer build of the tool reads its options from these.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) tool_env.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [name, value] : env) tool_env.push_back(name + "=" + value);
  std::ostringstream scenario;
  scenario << "tool=" << shell_quoted(FWDECRYPT_BINARY) << "\n"
           << bash_array("tool_runner", split_words(tool_runner)) << bash_array("args", args)
           << bash_array("tool_env", tool_env) << bash_array("decoys", decoys)
           << bash_array("remove_from_usr_bin", removed_)
           << "ramdisk_size=" << shell_quoted(ramdisk_size) << "\n"
           << bash_array("closed_fds", numbers(closed_fds))
           << bash_array("readerless", numbers(readerless))
           << "ramdisk_fixed=" << (ramdisk_fixed ? "1" : "") << "\n"
           << "inside=" << shell_quoted(inside) << "\n"
           << "after=" << shell_quoted(after) << "\n";
  // stdin_file is assigned only for non-empty contents, so an empty string cannot ask for an empty
  // input file.
  if (!stdin_contents.empty()) {
    test::write_file(work_ + "/stdin", stdin_contents);
    scenario << "stdin_file=" << shell_quoted(work_ + "/stdin") << "\n";
  }
  test::write_file(work_ + "/scenario", scenario.str());
}

// Writes the scenario, runs the script in new mount and PID namespaces, then collects what it left
// under out/. --fork is needed because only a child of unshare enters the new PID namespace.
run_result sandbox::run() {
  write_scenario();
  std::string command = "unshare --mount --pid --fork --mount-proc bash " +
                        shell_quoted(SANDBOX_SCRIPT) + " " + shell_quoted(work_) + " >" +
                        shell_quoted(work_ + "/sandbox.log") + " 2>&1";
  // This is the script's status, not the tool's, which comes from out/status. A failure here is
  // reported with the log but does not stop the reads below.
  int sandbox_status = test::run_shell(command);
  EXPECT_EQ(sandbox_status, 0) << test::read_file(work_ + "/sandbox.log");
  run_result result;
  result.work = work_;
  result.out = test::read_file(work_ + "/out/stdout");
  result.err = test::read_file(work_ + "/out/stderr");
  result.after = test::read_file(work_ + "/out/after");
  // std::stoi throws unless the text starts with a number, so the script must have written the
  // status by now.
  result.status = std::stoi(test::read_file(work_ + "/out/status"));
  // Pairs are read as whitespace-separated words, so decoy names cannot contain spaces; for a
  // repeated name the last line wins.
  std::istringstream decoys_file(test::read_file(work_ + "/out/decoys"));
  std::string name;
  std::string state;
  while (decoys_file >> name >> state) result.decoys[name] = state;
  return result;
}

}  // namespace fwdecrypt::e2e
