// SPDX-License-Identifier: Apache-2.0
// The engineers' commands as they are run: real binaries, real standard streams.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pseudo_terminal.h"
#include "support/test_support.h"

namespace fwdecrypt {
namespace {

std::string keytool_command(const std::string& arguments) {
  return std::string(TOOL_RUNNER) + " " + KEYTOOL_BINARY + " " + arguments;
}

// The test key and IV into a key store at path, through a pipe as a script hands them.
int create_piped(const std::string& path) {
  return test::run_shell(std::string("printf '%s %s' ") + test::KEY_HEX + " " + test::IV_HEX +
                         " | " + keytool_command("create '" + path + "'"));
}

// In a chroot without /dev, a closed standard descriptor cannot be given /dev/null: the tools
// fail as for any other failure, saying why where standard error is open. Tried with /dev
// hidden under an empty file system in a mount namespace of its own.
TEST(HostToolsTest, NoNullDeviceForAClosedDescriptorIsToldFailure) {
  if (std::string(TOOL_RUNNER).find_first_not_of(' ') != std::string::npos) {
    GTEST_SKIP() << "the emulator needs /dev itself";
  }
  if (test::run_shell("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace";
  test::temp_dir dir;
  std::string err = dir / "err";
  for (const std::string& tool : {std::string(KEYTOOL_BINARY) + " check /nonexistent",
                                  std::string(PACKAGE_BINARY) + " --help"}) {
    SCOPED_TRACE(tool);
    int status = test::run_shell("unshare -m sh -c 'mount -t tmpfs none /dev && exec " + tool +
                                 " <&- 2>" + err + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::read_file(err), "Open file fail /dev/null (2:No such file or directory)\n");
  }
}

TEST(HostToolsTest, KeytoolOutputThatCannotBeWrittenIsAFailure) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  ASSERT_EQ(create_piped(store), 0);
  for (std::string arguments : {std::string("--help"), "fingerprint '" + store + "'"}) {
    SCOPED_TRACE(arguments);
    std::string err = dir / "err";
    int status = test::run_shell(keytool_command(arguments) + " >/dev/full 2>'" + err + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::read_file(err), "Write standard output fail (28:No space left on device)\n");
  }
}

// A file-size limit fails the write, rather than ending the run before the temporary (which
// holds key material) is taken away. The message names the key store the user asked for: the
// temporary is gone by the time it is read.
TEST(HostToolsTest, KeytoolCreateUnderAFileSizeLimitLeavesNoTemporary) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  std::string err = dir / "err";
  int status = test::run_shell(std::string("ulimit -f 1 && printf '%s %s' ") + test::KEY_HEX + " " +
                               test::IV_HEX + " | " + keytool_command("create '" + store + "'") +
                               " 2>'" + err + "'");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(test::read_file(err), "Write key store fail " + store + " (27:File too large)\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"err"});
}

// A key store's name is shown with its control characters escaped, so that each line of a
// refusal is one reason. Both commands refuse it on standard error.
TEST(HostToolsTest, KeytoolShowsControlCharactersOfANameEscaped) {
  test::temp_dir dir;
  std::string store = dir / "key\nstore";
  test::write_file(store, std::string(1536, '\0'));
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  std::string quoted = "'" + store + "'";
  std::string out = dir / "out";
  std::string err = dir / "err";
  for (const char* command : {"check ", "fingerprint "}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(
        test::run_shell(keytool_command(command + quoted) + " >'" + out + "' 2>'" + err + "'"), 1);
    EXPECT_EQ(test::read_file(out), "");
    std::string shown = dir / "key\\nstore";
    EXPECT_EQ(test::read_file(err), "Key store " + shown +
                                        " has mode 0644; group and others must have none\n" +
                                        "A copy of your own is accepted: install -m 0600 " + shown +
                                        " COPY (or a pipe: -)\n");
  }
}

// At a terminal, create asks for the key, then the IV, with echo off: neither shows on the
// terminal, whose settings are as they were afterwards, after a Ctrl-C as after a whole run.
TEST(HostToolsTest, KeytoolCreateAsksAtATerminalWithEchoOff) {
  test::temp_dir dir;
  std::string piped = dir / "piped";
  ASSERT_EQ(create_piped(piped), 0);
  const std::string key = test::KEY_HEX;
  const std::string iv = test::IV_HEX;
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "Ctrl-C at the IV" : "whole");
    std::string store = dir / (interrupted ? "interrupted" : "typed");
    e2e::pseudo_terminal terminal(keytool_command("create '" + store + "'"));
    struct termios before = terminal.settings();
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    ASSERT_TRUE(terminal.wait_for("key (64 hex digits): ")) << terminal.output();
    EXPECT_EQ(terminal.settings().c_lflag & ECHO, 0u);
    terminal.type(key + "\n");
    ASSERT_TRUE(terminal.wait_for("IV (32 hex digits): ")) << terminal.output();
    terminal.type(interrupted ? iv.substr(0, 10) + "\x03" : iv + "\n");
    int status = terminal.wait();
    if (interrupted) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
      EXPECT_FALSE(std::filesystem::exists(store));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << terminal.output();
      EXPECT_EQ(test::read_file(store), test::read_file(piped));
    }
    struct termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    for (const std::string& secret : {key.substr(0, 8), key.substr(40, 8), iv.substr(0, 8)}) {
      EXPECT_EQ(terminal.output().find(secret), std::string::npos) << terminal.output();
    }
  }
}

// A job-control shell puts its own settings, echo on, back on the terminal while a job is
// stopped (Ctrl-Z) and leaves them so when it continues it (fg): create turns the echo off
// again and asks once more, at the key's prompt as at the IV's, so that neither shows.
TEST(HostToolsTest, KeytoolCreateTurnsTheEchoOffAgainWhenContinued) {
  test::temp_dir dir;
  std::string piped = dir / "piped";
  ASSERT_EQ(create_piped(piped), 0);
  std::string store = dir / "typed";
  e2e::pseudo_terminal terminal(keytool_command("create '" + store + "'"));
  struct termios before = terminal.settings();
  struct {
    std::string prompt;
    std::string typed;
  } asked[] = {{"key (64 hex digits): ", test::KEY_HEX}, {"IV (32 hex digits): ", test::IV_HEX}};
  for (const auto& a : asked) {
    SCOPED_TRACE(a.prompt);
    ASSERT_TRUE(terminal.wait_for(a.prompt)) << terminal.output();
    ASSERT_EQ(::kill(terminal.pid(), SIGSTOP), 0);
    int stopped = 0;
    ASSERT_EQ(::waitpid(terminal.pid(), &stopped, WUNTRACED), terminal.pid());
    ASSERT_TRUE(WIFSTOPPED(stopped)) << stopped;
    terminal.set_settings(before);
    ASSERT_EQ(::kill(terminal.pid(), SIGCONT), 0);
    ASSERT_TRUE(terminal.wait_for(a.prompt + a.prompt)) << terminal.output();
    EXPECT_EQ(terminal.settings().c_lflag & ECHO, 0u);
    terminal.type(a.typed + "\n");
  }
  int status = terminal.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << terminal.output();
  EXPECT_EQ(test::read_file(store), test::read_file(piped));
  EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag);
  for (const std::string& secret :
       {std::string(test::KEY_HEX).substr(0, 8), std::string(test::KEY_HEX).substr(40, 8),
        std::string(test::IV_HEX).substr(0, 8)}) {
    EXPECT_EQ(terminal.output().find(secret), std::string::npos) << terminal.output();
  }
}

// "--manifest -" with standard input left at the terminal (a "<FILE" forgotten) is refused at
// once, as a key store there is, rather than waiting for a manifest nobody types.
TEST(HostToolsTest, VerifyRefusesAManifestAtTheTerminal) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  ASSERT_EQ(create_piped(store), 0);
  e2e::pseudo_terminal terminal(std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY +
                                " verify --key-store '" + store + "' --manifest - '" +
                                dir.path().string() + "'");
  bool refused = terminal.wait_for(
      "Manifest - (it is a terminal: hand the manifest through a pipe or a file)\r\n");
  if (!refused) terminal.type("\x04");  // it waits instead: it must not wait for ever
  int status = terminal.wait();
  EXPECT_TRUE(refused) << terminal.output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << terminal.output();
}

// At a terminal, a PATH that create would refuse is refused before the key is asked for,
// with the words of the refusal after it.
TEST(HostToolsTest, KeytoolCreateRefusesAPathBeforeAskingAtATerminal) {
  test::temp_dir dir;
  std::string notes = dir / "notes";
  test::write_file(notes, "not a key store");
  ASSERT_EQ(::chmod(notes.c_str(), 0600), 0);
  struct {
    std::string path;
    std::string said;
  } cases[] = {
      {dir.path().string(),
       "Key store " + dir.path().string() + " exists and is not a regular file"},
      {dir / "none/keystore", "Create temporary key store fail " + (dir / "none/keystore") +
                                  " (2:No such file or directory)"},
      {notes, "Key store " + notes + " exists and is not a key store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    e2e::pseudo_terminal terminal(keytool_command("create '" + c.path + "'"));
    bool refused = terminal.wait_for(c.said);
    if (!refused) terminal.type("\x03");  // it asks instead: it must not wait for ever
    int status = terminal.wait();
    EXPECT_TRUE(refused) << terminal.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << terminal.output();
    EXPECT_EQ(terminal.output().find("key (64 hex digits)"), std::string::npos);
  }
  EXPECT_EQ(test::read_file(notes), "not a key store");
}

// "-" reads the key store from standard input, a pipe in CI, where a secret is often a file
// another user owns.
TEST(HostToolsTest, KeytoolReadsAKeyStoreFromStandardInput) {
  test::temp_dir dir;
  std::string store = dir / "keystore";
  ASSERT_EQ(create_piped(store), 0);
  std::string by_path = test::shell_output(keytool_command("fingerprint '" + store + "'"));
  ASSERT_NE(by_path, "");
  ASSERT_EQ(::chmod(store.c_str(), 0444), 0);
  EXPECT_EQ(test::shell_output("cat '" + store + "' | " + keytool_command("fingerprint -")),
            by_path);
}

}  // namespace
}  // namespace fwdecrypt
