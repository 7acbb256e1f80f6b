// SPDX-License-Identifier: Apache-2.0
// --json as a pipeline reads it: each command's document, parsed by a JSON parser (Python's
// json module, which every machine that runs the suite has), holds the facts that the text
// output of the same run prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/package_tool_fixture.h"

namespace fwdecrypt::e2e {
namespace {

namespace fs = std::filesystem;

// Reads a document on standard input and writes its facts, one a line, fields split by tabs;
// a path as the hex of its bytes, so that a name that is not UTF-8 is compared exactly.
constexpr char FACTS_SCRIPT[] = R"(import json, sys
doc = json.load(sys.stdin)
def path(o, k):
    return (bytes(o[k + "_bytes"]) if k + "_bytes" in o else o[k].encode()).hex()
print("begin", doc["version"], doc["command"], sep="\t")
for e in doc.get("events", []):
    if e["type"] == "file":
        print("file", path(e, "path"), e["role"], e["verdict"], e["reason"], sep="\t")
    elif e["type"] == "device line":
        print("device", e["stream"], e["text"], sep="\t")
    else:
        print(e["type"], e["text"], sep="\t")
for k, v in sorted(doc.get("summary", {}).items()):
    print("summary", k, json.dumps(v), sep="\t")
for k in ("key_fingerprint", "problems", "read", "well_formed", "result", "made", "status"):
    if k in doc:
        print(k, json.dumps(doc[k]), sep="\t")
)";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The facts lines that start with prefix, without it.
std::vector<std::string> facts_of(const std::vector<std::string>& facts,
                                  const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& fact : facts) {
    if (fact.rfind(prefix, 0) == 0) found.push_back(fact.substr(prefix.size()));
  }
  return found;
}

// The line with the crypto library's thread id, which differs from run to run, masked.
std::string masked(std::string line) {
  std::string::size_type digits = line.find_first_not_of("0123456789ABCDEF", line.find('\t') + 1);
  if (line.compare(digits, 7, ":error:") == 0) {
    line.replace(line.find('\t') + 1, digits - line.find('\t') - 1, "ID");
  }
  return line;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
  return text;
}

// What follows "key fingerprint " in a summary line.
std::string fingerprint_in(const std::string& line) {
  std::string::size_type at = line.find("key fingerprint ");
  return at == std::string::npos ? "" : line.substr(at + 16, 64);
}

class PackageJsonTest : public PackageToolTest {
 protected:
  // The text run and the --json run of the same command; the document's facts, parsed.
  struct both_runs {
    tool_result text;
    tool_result json;
    std::vector<std::string> facts;
  };

  std::vector<std::string> parsed(const std::string& document) {
    std::string script = dir_ / "facts.py";
    std::string in = dir_ / "document.json";
    std::string out = dir_ / "facts";
    test::write_file(script, FACTS_SCRIPT);
    test::write_file(in, document);
    EXPECT_EQ(
        test::run_shell("python3 " + sh_word(script) + " <" + sh_word(in) + " >" + sh_word(out)), 0)
        << document;
    return lines_of(test::read_file(out));
  }

  both_runs run_both(const std::string& command, const std::string& in, const std::string& out) {
    both_runs runs;
    std::string text_out = out.empty() ? "" : " " + sh_word(out + "-text");
    std::string json_out = out.empty() ? "" : " " + sh_word(out + "-json");
    runs.text = with_key(command, sh_word(in) + text_out);
    runs.json = with_key(command + " --json", sh_word(in) + json_out);
    runs.facts = parsed(runs.json.out);
    return runs;
  }

  both_runs keytool_both(const std::string& command, const std::string& store) {
    auto run = [&](const std::string& options) {
      std::string out = dir_ / "keytool.out";
      std::string err = dir_ / "keytool.err";
      int status = test::run_shell(std::string(TOOL_RUNNER) + " " + KEYTOOL_BINARY + " " + command +
                                   options + " " + sh_word(store) + " >" + sh_word(out) + " 2>" +
                                   sh_word(err));
      return tool_result{status, test::read_file(out), test::read_file(err)};
    };
    both_runs runs;
    runs.text = run("");
    runs.json = run(" --json");
    runs.facts = parsed(runs.json.out);
    return runs;
  }

  // The source of make_source, with a name that is not UTF-8 (Latin-1's e acute).
  std::string source() {
    std::string src = make_source("src");
    test::write_file(src + "/setup/app/caf\xe9", "latin-1 named payload");
    return src;
  }

  static constexpr char LATIN_1_NAME[] = "setup/app/caf\xe9";
};

// Each fact of the runs' text output is in the document, and the document has no other
// output beside it; the failures' words stay on standard error.
void expect_same_ending(const std::vector<std::string>& facts, const std::string& summary_line,
                        int status) {
  EXPECT_EQ(facts_of(facts, "key_fingerprint\t"),
            std::vector<std::string>{"\"" + fingerprint_in(summary_line) + "\""})
      << summary_line;
  EXPECT_EQ(facts_of(facts, "status\t"), std::vector<std::string>{std::to_string(status)});
}

TEST_F(PackageJsonTest, EncryptVerifyAndDecryptTellInTheDocumentWhatTheTextOutputPrints) {
  std::string src = source();
  std::string out = dir_ / "out";

  both_runs encrypted = run_both("encrypt", src, out);
  ASSERT_EQ(encrypted.text.status, 0) << encrypted.text.err;
  ASSERT_EQ(encrypted.json.status, 0) << encrypted.json.err;
  EXPECT_EQ(encrypted.json.err, "");
  EXPECT_EQ(encrypted.facts.front(), "begin\t1\tencrypt");
  // "encrypted N files, B bytes of plaintext, into OUT; key fingerprint F"
  std::string line = encrypted.text.out;
  std::string files = line.substr(10, line.find(' ', 10) - 10);
  std::string bytes = line.substr(line.find(", ") + 2, line.find(" bytes") - line.find(", ") - 2);
  EXPECT_EQ(facts_of(encrypted.facts, "summary\t"),
            (std::vector<std::string>{"files\t" + files, "plaintext_bytes\t" + bytes}));
  expect_same_ending(encrypted.facts, line, 0);
  EXPECT_EQ(facts_of(encrypted.facts, "made\t"), std::vector<std::string>{"true"});
  std::vector<std::string> written = facts_of(encrypted.facts, "file\t");
  auto count = [&](const std::string& verdict) {
    return std::count_if(written.begin(), written.end(), [&](const std::string& fact) {
      return fact.find("\t" + verdict + "\t") != std::string::npos;
    });
  };
  EXPECT_EQ(std::to_string(count("encrypted")), files);
  EXPECT_NE(std::find(written.begin(), written.end(),
                      hex("setup/release-list") + "\tplaintext\tcopied\t"),
            written.end());
  EXPECT_NE(
      std::find(written.begin(), written.end(), hex(LATIN_1_NAME) + "\tencrypted\tencrypted\t"),
      written.end());
  EXPECT_NE(
      std::find(written.begin(), written.end(), hex("flash.bin") + "\tflash image\tencrypted\t"),
      written.end());

  // One file's padding damaged: verify's one failing verdict.
  std::string package = out + "-text";
  std::string damaged = package + "/setup/app/etc/sign.sf";
  std::string ciphertext = test::read_file(damaged);
  ciphertext[ciphertext.size() - 20] ^= 0x40;
  test::write_file(damaged, ciphertext);

  both_runs verified = run_both("verify", package, "");
  EXPECT_EQ(verified.text.status, 1);
  EXPECT_EQ(verified.json.status, 1);
  EXPECT_EQ(verified.json.err, verified.text.err);
  std::vector<std::string> text_lines = lines_of(verified.text.out);
  ASSERT_GE(text_lines.size(), 2U);
  std::string prefix = "Would fail " + damaged + ": ";
  std::vector<std::string> would_fail;
  std::vector<std::string> device_lines;
  for (const std::string& text_line : text_lines) {
    if (text_line.rfind(prefix, 0) == 0) {
      would_fail.push_back(hex("setup/app/etc/sign.sf") + "\tencrypted\twould fail\t" +
                           text_line.substr(prefix.size()));
    } else if (text_line.rfind("verify: ", 0) != 0) {
      device_lines.push_back("stdout\t" + text_line);
    }
  }
  ASSERT_EQ(would_fail.size(), 1U) << verified.text.out;
  std::vector<std::string> verdicts = facts_of(verified.facts, "file\t");
  std::vector<std::string> failing;
  std::copy_if(
      verdicts.begin(), verdicts.end(), std::back_inserter(failing),
      [](const std::string& fact) { return fact.find("\twould fail\t") != std::string::npos; });
  EXPECT_EQ(failing, would_fail);
  EXPECT_NE(
      std::find(verdicts.begin(), verdicts.end(), hex(LATIN_1_NAME) + "\tencrypted\tpasses\t"),
      verdicts.end());
  EXPECT_NE(std::find(verdicts.begin(), verdicts.end(),
                      hex("setup/install/installer") + "\tplaintext\tleft as it is\t"),
            verdicts.end());
  EXPECT_EQ(facts_of(verified.facts, "device\t"), device_lines);
  // "verify: FAILED, P problems in N files; key fingerprint F"
  const std::string& last = text_lines.back();
  std::string problems = last.substr(16, last.find(' ', 16) - 16);
  std::string checked =
      last.substr(last.find(" in ") + 4, last.find(" files") - last.find(" in ") - 4);
  EXPECT_EQ(
      facts_of(verified.facts, "summary\t"),
      (std::vector<std::string>{"every_byte\tfalse", "files\t" + checked, "problems\t" + problems}))
      << last;
  expect_same_ending(verified.facts, last, 1);
  EXPECT_EQ(facts_of(verified.facts, "result\t"), std::vector<std::string>{"\"failed\""});

  // decrypt: the device's lines, on both streams, are in the document only.
  both_runs decrypted = run_both("decrypt", package, dir_ / "plain");
  EXPECT_EQ(decrypted.text.status, 1);
  EXPECT_EQ(decrypted.json.status, 1);
  EXPECT_EQ(decrypted.json.err, "");
  text_lines = lines_of(decrypted.text.out);
  ASSERT_FALSE(text_lines.empty());
  std::vector<std::string> streamed;
  for (std::size_t i = 0; i + 1 < text_lines.size(); ++i)
    streamed.push_back("stdout\t" + text_lines[i]);
  for (const std::string& err_line : lines_of(decrypted.text.err)) {
    streamed.push_back(masked("stderr\t" + err_line));
  }
  std::vector<std::string> told = facts_of(decrypted.facts, "device\t");
  std::transform(told.begin(), told.end(), told.begin(), masked);
  std::stable_sort(told.begin(), told.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, 6) > b.substr(0, 6);  // stdout's before stderr's, each in its order
  });
  EXPECT_EQ(told, streamed);
  EXPECT_NE(std::find(told.begin(), told.end(), "stdout\tDecrypt fail " + damaged), told.end());
  std::vector<std::string> kept = facts_of(decrypted.facts, "file\t");
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                          [&](const std::string& fact) {
                            return fact.rfind(hex("setup/app/etc/sign.sf") +
                                                  "\tencrypted\tleft as it was\t",
                                              0) == 0;
                          }),
            1);
  expect_same_ending(decrypted.facts, text_lines.back(), 1);
  std::vector<std::string> summary = facts_of(decrypted.facts, "summary\t");
  ASSERT_EQ(summary.size(), 3U);
  EXPECT_EQ(summary[0], "device_failures\t1");
  EXPECT_EQ(text_lines.back().rfind("decrypted " + summary[1].substr(6) + " files, " +
                                        summary[2].substr(16) + " bytes of plaintext",
                                    0),
            0U)
      << text_lines.back() << "\n"
      << summary[1] << "\n"
      << summary[2];
  EXPECT_EQ(facts_of(decrypted.facts, "made\t"), std::vector<std::string>{"true"});
}

// A run refused before it begins still gives a whole document, its reasons on standard
// error as without --json.
TEST_F(PackageJsonTest, ARefusedRunClosesItsDocument) {
  both_runs refused = run_both("verify", dir_ / "nonexistent", "");
  EXPECT_EQ(refused.json.status, 1);
  EXPECT_NE(refused.json.err, "");
  EXPECT_EQ(refused.json.err, refused.text.err);
  EXPECT_EQ(facts_of(refused.facts, "result\t"), std::vector<std::string>{"\"refused\""});
  std::vector<std::string> failures = facts_of(refused.facts, "failure\t");
  EXPECT_EQ(failures, lines_of(refused.text.err));
}

// A signal midway: the run takes its temporary away and ends by the signal, its document
// closed first with what was done.
TEST_F(PackageJsonTest, AnInterruptedRunClosesItsDocumentBeforeItEnds) {
  if (!reads_can_be_held()) GTEST_SKIP() << "no fanotify permission events here";
  std::string src = dir_ / "src";
  put_handoff_scripts(src, scripts_as::plaintext);
  test::write_file(src + "/setup/one", test::pseudo_random_bytes((3 << 20) + 5, 8));
  test::write_file(src + "/flash.bin", test::pseudo_random_bytes(70000, 10));
  std::string out = dir_ / "out";
  background_result r =
      with_key_meanwhile("encrypt --json", sh_word(src) + " " + sh_word(out), {src + "/setup/one"},
                         [&](pid_t pid) { ::kill(pid, SIGTERM); });
  EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == SIGTERM) << r.wait_status;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> facts = parsed(r.out);
  EXPECT_EQ(facts_of(facts, "result\t"), std::vector<std::string>{"\"interrupted\""});
  EXPECT_EQ(facts_of(facts, "made\t"), std::vector<std::string>{"false"});
  EXPECT_EQ(facts_of(facts, "summary\t"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(temporaries_left(), std::vector<std::string>{});

  // verify makes nothing, but a pipeline that stops it (a job's timeout) still reads a whole
  // document: stopped while it reads every byte, it names no mismatch for what it did not read.
  std::string manifest = dir_ / "manifest";
  ASSERT_EQ(with_key("encrypt",
                     "--manifest " + sh_word(manifest) + " " + sh_word(src) + " " + sh_word(out))
                .status,
            0);
  r = with_key_meanwhile("verify --json", "--manifest " + sh_word(manifest) + " " + sh_word(out),
                         {out + "/setup/one"}, [&](pid_t pid) { ::kill(pid, SIGTERM); });
  EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == SIGTERM) << r.wait_status;
  EXPECT_EQ(r.err, "");
  facts = parsed(r.out);
  EXPECT_EQ(facts_of(facts, "result\t"), std::vector<std::string>{"\"interrupted\""});
  EXPECT_EQ(facts_of(facts, "mismatch\t"), std::vector<std::string>{});
  EXPECT_EQ(facts_of(facts, "summary\t"), std::vector<std::string>{});
}

// As for the summary line: a document that cannot be written is a failure, reported once,
// and what the run made is taken away.
TEST_F(PackageJsonTest, ADocumentThatCannotBeWrittenLeavesNoPackage) {
  std::string src = make_flash_only_source("src");
  std::string pkg = dir_ / "pkg";
  ASSERT_EQ(with_key("encrypt", sh_word(src) + " " + sh_word(pkg)).status, 0);
  struct {
    const char* command;
    std::string in;
  } cases[] = {{"encrypt", src}, {"decrypt", pkg}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string out = dir_ / "out";
    std::string err = dir_ / "err";
    EXPECT_EQ(test::run_shell(std::string(TOOL_RUNNER) + " " + PACKAGE_BINARY + " " + c.command +
                              " --json --key-store " + sh_word(key_store_) + " " + sh_word(c.in) +
                              " " + sh_word(out) + " >/dev/full 2>" + sh_word(err)),
              1);
    EXPECT_EQ(test::read_file(err), "Write standard output fail (28:No space left on device)\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(temporaries_left(), std::vector<std::string>{});
  }
}

TEST_F(PackageJsonTest, CheckAndFingerprintTellInTheDocumentWhatTheTextOutputPrints) {
  both_runs fingerprint = keytool_both("fingerprint", key_store_);
  EXPECT_EQ(fingerprint.json.status, 0);
  EXPECT_EQ(facts_of(fingerprint.facts, "key_fingerprint\t"),
            std::vector<std::string>{"\"" + lines_of(fingerprint.text.out).at(0) + "\""});

  std::string ill_formed = dir_ / "zeros";
  test::write_file(ill_formed, std::string(1536, '\0'));
  ASSERT_EQ(::chmod(ill_formed.c_str(), 0600), 0);
  std::string refused = dir_ / "loose";
  test::write_file(refused, std::string(1536, '\0'));
  ASSERT_EQ(::chmod(refused.c_str(), 0644), 0);
  struct {
    std::string store;
    int status;
    const char* read;
  } cases[] = {{key_store_, 0, "true"}, {ill_formed, 1, "true"}, {refused, 1, "false"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    both_runs checked = keytool_both("check", c.store);
    EXPECT_EQ(checked.text.status, c.status);
    EXPECT_EQ(checked.json.status, c.status);
    EXPECT_EQ(checked.json.err, checked.text.err);
    std::string problems;
    for (const std::string& problem : lines_of(checked.text.out)) {
      problems += (problems.empty() ? "\"" : ", \"") + problem + "\"";
    }
    EXPECT_EQ(facts_of(checked.facts, "problems\t"),
              std::vector<std::string>{"[" + problems + "]"});
    EXPECT_EQ(facts_of(checked.facts, "read\t"), std::vector<std::string>{c.read});
    EXPECT_EQ(facts_of(checked.facts, "status\t"),
              std::vector<std::string>{std::to_string(c.status)});
  }

  // fingerprint reads the ill-formed key store as check does, and refuses the loose one.
  struct {
    std::string store;
    const char* read;
    const char* result;
  } fingerprinted[] = {{key_store_, "true", "\"done\""},
                       {ill_formed, "true", "\"failed\""},
                       {refused, "false", "\"refused\""}};
  for (const auto& c : fingerprinted) {
    SCOPED_TRACE("fingerprint " + c.store);
    both_runs runs = keytool_both("fingerprint", c.store);
    EXPECT_EQ(runs.json.err, runs.text.err);
    EXPECT_EQ(facts_of(runs.facts, "read\t"), std::vector<std::string>{c.read});
    EXPECT_EQ(facts_of(runs.facts, "result\t"), std::vector<std::string>{c.result});
  }
}

}  // namespace
}  // namespace fwdecrypt::e2e
