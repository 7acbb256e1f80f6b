// SPDX-License-Identifier: Apache-2.0
#include "e2e/package_tool_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fwdecrypt::e2e {

namespace fs = std::filesystem;

// The pipeline's status is the keytool's, as its last command. EXPECT_EQ is used because
// GoogleTest's ASSERT macros return, which a constructor does not allow; a failure here is
// recorded and the test goes on.
PackageToolTest::PackageToolTest() {
  std::string command = std::string("printf '%s %s' ") + test::KEY_HEX + " " + test::IV_HEX +
                        " | " + TOOL_RUNNER + " " + KEYTOOL_BINARY + " create " +
                        sh_word(key_store_);
  EXPECT_EQ(test::run_shell(command), 0);
}

tool_result PackageToolTest::package_tool(const std::string& arguments) {
  return package_tool_reading(arguments, "/dev/null");
}

tool_result PackageToolTest::package_tool_reading(const std::string& arguments,
                                                  const std::string& input) {
  std::string out = dir_ / "tool.out";
  std::string err = dir_ / "tool.err";
  // The arguments reach the shell as they stand, so callers quote paths with sh_word and may add
  // redirections of their own, such as " 3<" and a file. Each run overwrites tool.out and
  // tool.err, hence the outputs are returned as strings.
  int status = test::run_shell(std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY + " " + arguments +
                               " >" + sh_word(out) + " 2>" + sh_word(err) + " <" + sh_word(input));
  return {status, test::read_file(out), test::read_file(err)};
}

// The key store goes between command and operands: "verify" and "'p'" become "verify --key-store
// '...' 'p'". Further options can therefore lead the operands.
tool_result PackageToolTest::with_key(const std::string& command, const std::string& operands) {
  return package_tool(command + " --key-store " + sh_word(key_store_) + " " + operands);
}

std::string PackageToolTest::make_source(const std::string& name) {
  std::string src = dir_ / name;
  // The mode is set by chmod after the write, so the umask does not alter it.
  auto put = [&](const std::string& relative, const std::string& contents, mode_t mode) {
    fs::create_directories(fs::path(src + "/" + relative).parent_path());
    test::write_file(src + "/" + relative, contents);
    ::chmod((src + "/" + relative).c_str(), mode);
  };
  put("setup/check", "#!/bin/sh\necho check ran\necho check >>\"$RECORD/order\"\n", 0755);
  put("setup/patch", "#!/bin/sh\necho patch ran\necho patch >>\"$RECORD/order\"\n", 0750);
  // 1048583 bytes, an odd length, so the file ends off every block boundary.
  put("setup/app/bin/daemon", test::pseudo_random_bytes(1024 * 1024 + 7, 1), 0755);
  put("setup/app/etc/sign.sf", "a signature two levels down is payload", 0600);
  put("setup/app/etc/empty", "", 0644);
  put("setup/install/installer", "#!/bin/sh\n", 0755);
  put("setup/release-list", "release 2.0\n", 0644);
  put("setup/sign.sf", "SIGNATURE", 0644);
  put("setup/manifest.mf", "MANIFEST", 0644);
  put("flash.bin", test::pseudo_random_bytes(300000, 2) + "TRAILER!", 0644);
  fs::create_symlink("bin/daemon", src + "/setup/app/daemon-link");
  // Both names share one inode, so each shows a link count of 2.
  fs::create_hard_link(src + "/setup/app/bin/daemon", src + "/setup/app/daemon-again");
  // This must follow the last put into setup/app/etc, since creating a file there would renew the
  // directory's time.
  EXPECT_EQ(test::run_shell("touch -d '2020-02-02 02:02:02' " + sh_word(src + "/setup/app/etc")),
            0);
  return src;
}

bool PackageToolTest::reads_can_be_held() {
  // FAN_CLASS_CONTENT is a class that may receive permission events; the probe asks for the same
  // class as with_key_meanwhile.
  int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

const std::uint64_t PackageToolTest::READS_OF_FILES = FAN_ACCESS_PERM;
// Without FAN_ONDIR, fanotify reports nothing for directories.
const std::uint64_t PackageToolTest::OPENS_OF_DIRECTORIES = FAN_OPEN_PERM | FAN_ONDIR;

PackageToolTest::background_result PackageToolTest::with_key_meanwhile(
    const std::string& command, const std::string& operands,
    const std::vector<std::string>& watched, const std::function<void(pid_t)>& meanwhile,
    std::uint64_t events, streams to) {
  std::string out = dir_ / "tool.out";
  std::string err = dir_ / "tool.err";
  std::string tool = std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY + " " + command +
                     " --key-store " + sh_word(key_store_) + " " + operands;
  if (to == streams::terminal) tool = "script -qec \"" + tool + "\" /dev/null";
  // exec replaces the shell, so the process id given to meanwhile is that of the command itself;
  // for a terminal it is that of script.
  std::string line = "exec " + tool + " >" + sh_word(out) + " 2>" + sh_word(err) + " </dev/null";
  int watcher = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  EXPECT_GE(watcher, 0) << "fanotify needs root";
  // The marks are set before the fork, so the tool's first access cannot slip by unseen.
  for (const std::string& file : watched) {
    EXPECT_EQ(::fanotify_mark(watcher, FAN_MARK_ADD, events, AT_FDCWD, file.c_str()), 0) << file;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct pollfd ready = {watcher, POLLIN, 0};
  bool read_watched = ::poll(&ready, 1, 60000) == 1;
  EXPECT_TRUE(read_watched) << "the tool never read a watched file";
  struct fanotify_event_metadata event {};
  // The buffer holds a single event, so further ones stay queued for the loop below. Until the
  // answer is written, the process that caused the event stays blocked.
  if (read_watched && ::read(watcher, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
    meanwhile(pid);
    // The kernel matches an answer to its event by this descriptor, which is therefore closed only
    // after the write.
    struct fanotify_response allow = {event.fd, FAN_ALLOW};
    EXPECT_EQ(::write(watcher, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
    ::close(event.fd);
  }
  // Later reads are allowed as they come, and counted, until the tool ends.
  int status = 0;
  int later_reads = 0;
  pid_t ended = 0;
  // WNOHANG keeps this from blocking while the tool itself waits for an answer; the 20 ms poll
  // paces the checks.
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (::poll(&ready, 1, 20) != 1) continue;
    if (::read(watcher, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) break;
    struct fanotify_response allow = {event.fd, FAN_ALLOW};
    EXPECT_EQ(::write(watcher, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
    ::close(event.fd);
    ++later_reads;
  }
  ::close(watcher);
  // Reached with 0 only if the loop broke off on a short read. Closing the watcher has released
  // any access still held, so the blocking wait can end.
  if (ended == 0) {
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  }
  // The status is the raw one from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS.
  return {status, test::read_file(out), test::read_file(err), later_reads};
}

std::string PackageToolTest::make_flash_only_source(const std::string& name) {
  std::string src = dir_ / name;
  fs::create_directories(src);
  test::write_file(src + "/flash.bin", test::pseudo_random_bytes(3 << 20, 5));
  put_handoff_scripts(src, scripts_as::plaintext);
  return src;
}

void PackageToolTest::put_handoff_scripts(const std::string& dir, scripts_as form) {
  fs::create_directories(dir + "/setup");
  for (const char* name : {"check", "patch"}) {
    std::string script = "#!/bin/sh\nexit 0\n";
    std::string path = dir + "/setup/" + name;
    test::write_file(path, form == scripts_as::plaintext ? script : test::openssl_encrypt(script));
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0) << path;
  }
}

std::vector<std::string> PackageToolTest::temporaries_left() {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename().string();
    // "out.Ab12Cd" counts, "out1" and "tool.out" do not. A test that names its own file "out.txt"
    // would see it reported here.
    bool earlier_form = name.rfind("out", 0) == 0 && name.find('.') != std::string::npos;
    if (name.rfind(".fwdecrypt-", 0) == 0 || earlier_form) left.push_back(name);
  }
  return left;
}

// Paths are relative to dir, so snapshots of different trees can be compared, and sorting removes
// the directory order find follows. Only regular files are hashed; with none, xargs -r runs
// nothing.
std::string PackageToolTest::snapshot(const std::string& dir) {
  return test::shell_output("cd " + sh_word(dir) +
                            " && find . -printf '%p %y %m %s %n %T@ %l\\n' | sort && "
                            "find . -type f -print0 | sort -z | xargs -0r sha256sum");
}

// The inner command is one quoted word, so $? is expanded by the inner shell. If mount fails, the
// tool is not run and the last line gives the mount's status. src, out and the key store stand
// unquoted inside it, so their paths must hold no spaces or shell characters.
std::string PackageToolTest::encrypt_after_mount(const std::string& mount, const std::string& src,
                                                 const std::string& out) {
  return test::shell_output("unshare --mount sh -c " +
                            sh_word(mount + " && " + TOOL_RUNNER + " " + PACKAGE_BINARY +
                                    " encrypt --key-store " + key_store_ + " " + src + " " + out +
                                    " 2>&1; echo status $?"));
}

// The first obstacle found is the one returned, and the sandbox is tried only once the two simpler
// checks pass.
std::optional<std::string> loop_devices_unavailable() {
  if (::geteuid() != 0) return "mounting needs root";
  if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices";
  if (auto why = sandbox_unavailable()) return "no private mount namespace: " + *why;
  return std::nullopt;
}

}  // namespace fwdecrypt::e2e
