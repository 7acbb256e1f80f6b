// SPDX-License-Identifier: Apache-2.0
#include "host/package_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decrypt/crypto_setup.h"
#include "decrypt/device_lines.h"
#include "decrypt/key_material.h"
#include "generated/shared_numbers.h"
#include "host/command_line.h"
#include "host/handoff_scripts.h"
#include "host/held_output.h"
#include "host/interruption.h"
#include "host/key_fingerprint.h"
#include "host/key_store_check.h"
#include "host/manifest_check.h"
#include "host/manifest_file.h"
#include "host/manifest_report.h"
#include "host/package_builder.h"
#include "host/package_directory.h"
#include "host/package_output.h"
#include "host/package_verifier.h"
#include "host/progress_line.h"
#include "host/source_check.h"
#include "system/failure.h"
#include "system/shown_path.h"
#include "system/standard_streams.h"

namespace fwdecrypt {
namespace {

// Carries out the encrypt, verify and decrypt commands from the command line to the exit status.
// The tables gathered in RULES drive read_command_line, and run then examines the directories,
// loads the key and hands over to verify or make_package. Reasons for refusal are collected before
// the key store is read and before anything is created. make_package builds under a temporary
// name, publishes, and prints its summary last, so the order of those steps decides what a failed
// run leaves behind.
constexpr char PROGRAM[] = "fwdecrypt-package";

// What --help prints after the usage lines, which are made of the rules below.
constexpr char ABOUT[] =
    "A package directory holds setup/ (the setup tree) and flash.bin (the flash image), as\n"
    "the device finds them on its ramdisk. The device then runs setup/check && setup/patch:\n"
    "encrypt and verify refuse a package without both, runnable by their owner.\n"
    "\n"
    "encrypt  makes the package OUT (which must not exist) of the plaintext package SRC\n"
    "verify   checks, without writing, that every file passes the device's length and\n"
    "         padding checks under the key store's key; with --manifest or --against, also\n"
    "         every byte of every file\n"
    "decrypt  makes OUT (which must not exist) of what the device would leave of DIR, with\n"
    "         the device's messages; DIR is only read\n";

constexpr char STATUS[] =
    "exit status: 0 done, 1 a file failed or would fail, or the input was refused, 2 usage\n"
    "See fwdecrypt-package(1).\n";

constexpr char OPTIONS[] =
    "--key-store PATH, --key-store=PATH\n"
    "                  a key store as fwdecrypt-keytool creates it (mode 0600, your own);\n"
    "                  - or /dev/fd/N reads it through a pipe (its size and tables checked)\n"
    "--manifest FILE, --manifest=FILE\n"
    "                  encrypt: also writes FILE, the SHA-256 of every file's ciphertext and of\n"
    "                  its plaintext, in two sections that sha256sum -c checks; verify: checks\n"
    "                  every file's ciphertext and, decrypting it, its plaintext against FILE\n"
    "                  (- reads it from standard input)\n"
    "--against SRC, --against=SRC\n"
    "                  verify: checks every file's ciphertext and plaintext against the\n"
    "                  plaintext package SRC, as against the manifest encrypt makes of it,\n"
    "                  and its directories, links and modes (set-ID bits aside)\n"
    "--trailer         the package is for devices without the verifier program: the flash\n"
    "                  image ends in an " FWDECRYPT_FLASH_TRAILER_BYTES_TEXT
    "-byte trailer that is not ciphertext: encrypt\n"
    "                  keeps it after the ciphertext, verify leaves it out of the check,\n"
    "                  decrypt leaves it out of OUT's flash.bin\n"
    "--no-patch        encrypt, verify: the package has no setup/patch, its setup/check does\n"
    "                  the whole upgrade (the device's shell would fail patch once check\n"
    "                  passes)\n"
    "--json            standard output holds one JSON document (version 1): every file's\n"
    "                  verdict, the device's lines, the summary and the key fingerprint;\n"
    "                  failures are still told on standard error too\n"
    "--                every argument after it is an operand\n"
    "-h, --help        prints the usage; after a command, that command's own\n";

constexpr char TOOL_OPTIONS[] =
    "--version         prints the tool's version and the OpenSSL version it runs with\n";

constexpr char KEY_STORE[] = "--key-store";
constexpr char TRAILER[] = "--trailer";
constexpr char NO_PATCH[] = "--no-patch";
constexpr char MANIFEST[] = "--manifest";
constexpr char AGAINST[] = "--against";
constexpr char STANDARD_STREAM[] = "-";
constexpr char JSON[] = "--json";

constexpr option_rule OPTION_RULES[] = {
    {KEY_STORE, "PATH", true},
    {TRAILER, ""},
    {NO_PATCH, "", false, "encrypt verify"},
    {MANIFEST, "FILE", false, "encrypt verify"},
    {AGAINST, "SRC", false, "verify"},
    {JSON, ""},
};

// What "COMMAND --help" prints after the command's own line: what it does, then the
// options and its statuses.
constexpr char ENCRYPT_ABOUT[] =
    "Makes the package OUT of the plaintext package SRC. Every file the device decrypts is\n"
    "encrypted (AES-256-CBC under the key store's key and IV); install, release-list, sign.sf\n"
    "and manifest.mf at the top of setup/ are copied as they are. SRC is checked whole first\n"
    "(setup/check and setup/patch among it) and only read; OUT must not exist and is built\n"
    "under a temporary name beside it.\n"
    "--manifest FILE reads OUT back once it is written and writes the SHA-256 of every file's\n"
    "ciphertext and of its plaintext (the flash image's without its trailer) to FILE.\n";

constexpr char VERIFY_ABOUT[] =
    "Checks, writing nothing, that every file of the package DIR passes the device's length\n"
    "and padding checks under the key store's key, and that the package fits the device.\n"
    "Refuses it first when setup/check or setup/patch is missing or not runnable.\n"
    "--manifest FILE and --against SRC read every file whole and decrypt it: each file whose\n"
    "ciphertext or plaintext differs, and each missing or extra file, is named; against SRC,\n"
    "where its plaintext parts from the source's, and each directory, link or mode that\n"
    "differs.\n";

constexpr char DECRYPT_ABOUT[] =
    "Makes OUT of what the device would leave of the package DIR, decrypting as the device\n"
    "does and with its messages: the setup tree first, then the flash image. DIR is only\n"
    "read; OUT must not exist, needs as much space as DIR, and is built under a temporary\n"
    "name beside it. A file the device would fail is in OUT as it was, after the device's\n"
    "messages and \"Decrypt fail PATH\". The last line, printed once OUT is in place, begins\n"
    "\"decrypted \" and counts those files; without it, nothing named OUT was made.\n";

constexpr command_rule COMMANDS[] = {
    {.name = "encrypt",
     .operands = 2,
     .operand_names = "SRC OUT",
     .takes = "SRC and OUT",
     .about = ENCRYPT_ABOUT,
     .status =
         "exit status: 0 OUT made, 1 SRC or the key store refused or OUT not written, 2 usage\n"},
    {.name = "verify",
     .operands = 1,
     .operand_names = "DIR",
     .takes = "one DIR",
     .about = VERIFY_ABOUT,
     .status = "exit status: 0 every file passes, 1 a file would fail or the input was refused, "
               "2 usage\n"},
    {.name = "decrypt",
     .operands = 2,
     .operand_names = "DIR OUT",
     .takes = "DIR and OUT",
     .about = DECRYPT_ABOUT,
     .status =
         "exit status: 0 OUT made, every file decrypted; 1 OUT made with files the device would\n"
         "fail (the last line says how many), or nothing made (no such line); 2 usage\n",
     // Those who ran it in place before are told what it does now, and how to call it.
     .one_short = "decrypt no longer works in place; DIR is only read and the result goes to OUT"},
};

constexpr tool_rules RULES = {
    .program = PROGRAM,
    .about = ABOUT,
    .options_help = OPTIONS,
    .tool_options_help = TOOL_OPTIONS,
    .status = STATUS,
    .empty_operand = "an empty operand names no directory",
    .commands = COMMANDS,
    .options = OPTION_RULES,
};

// What a run prints: the text output, or with --json the document. Its steps report to
// report(); the command's own lines are chosen here.
struct command_output {
  std::optional<text_package_report> text;
  std::optional<json_package_report> json;

  package_report& report() {
    if (json) return *json;
    return *text;
  }
  // Closes the document, if there is one.
  void end(run_result result, bool made, int status) {
    if (json) json->finish(result, made, status);
  }
};

// Whether the run draws a progress line: at a terminal, and never over a document.
bool draws_progress(const command_output& output) {
  return !output.json && ::isatty(STDERR_FILENO) != 0;
}

// A phase that reads every file whole (verify --manifest or --against, encrypt --manifest's
// read-back) takes long on a large package too: it gets a line of its own, once the walk's
// is cleared. It is made in progress, which the phase holds.
void show_whole_file_progress(std::optional<progress_line>& progress, const command_output& output,
                              const std::string& label,
                              const std::vector<const package_directory*>& read) {
  if (!draws_progress(output)) return;
  progress_totals totals;
  for (const package_directory* package : read) {
    progress_totals more = totals_of(*package);
    totals.files += more.files;
    totals.bytes += more.bytes;
  }
  progress.emplace(label, totals, true);
}

[[nodiscard]] int refuse(const std::vector<failure>& reasons, package_report& report) {
  for (const failure& reason : reasons) report.failed(reason);
  return PACKAGE_FAILED;
}

// The last line of a run that made a package. Returns 0, or -1 after a message when it could
// not be written.
[[nodiscard]] int print_summary(package_direction direction, const build_summary& summary,
                                const std::string& out, const std::string& fingerprint,
                                command_output& output) {
  if (output.json) {
    output.json->summary({.files = summary.files,
                          .bytes = summary.bytes,
                          .device_failures = summary.device_failures},
                         fingerprint);
    if (flush_standard_output() == 0) return 0;
    output.json->abandon();
    return -1;
  }
  bool encrypting = direction == package_direction::encrypt;
  std::printf("%s %zu files, %lld bytes of plaintext, into %s; ",
              encrypting ? "encrypted" : "decrypted", summary.files,
              static_cast<long long>(summary.bytes), shown_path(out).c_str());
  if (!encrypting && summary.device_failures == 1) {
    std::printf("1 left as it was, since the device would fail it; ");
  } else if (!encrypting && summary.device_failures > 1) {
    std::printf("%zu left as they were, since the device would fail them; ",
                summary.device_failures);
  }
  std::printf("key fingerprint %s\n", fingerprint.c_str());
  return flush_standard_output();
}

// Memory that runs out while the summary is made takes the package away, and ends the run. A
// summary that a signal held back is not printed after all: the package goes.
[[nodiscard]] int summary_printed(package_direction direction, const build_summary& summary,
                                  const std::string& out, const std::string& fingerprint,
                                  command_output& output) {
  try {
    std::fflush(stdout);  // the lines before it: written, or held
    std::size_t before = held_bytes();
    if (print_summary(direction, summary, out, fingerprint, output) != 0) return -1;
    if (held_bytes() == before) return 0;
    drop_held_after(before);
    return -1;
  } catch (const std::bad_alloc&) {
    discard_package(out, output.report());
    throw;
  }
}

// The manifest of the package just built under temporary, as read back and decrypted: it
// says what was written. Written to file, which the caller removes if the package is not
// published after all. Returns 0, or -1 after messages (none for an interruption).
[[nodiscard]] int write_package_manifest(const std::string& temporary, flash_trailer trailer,
                                         const key_material& key, const std::string& file,
                                         command_output& output) {
  package_report& report = output.report();
  package_directory built;
  std::vector<failure> reasons = examine_package(temporary, trailer, built);
  manifest_reading read;
  if (reasons.empty()) {
    std::optional<progress_line> progress;
    show_whole_file_progress(progress, output, "encrypt (reading back)", {&built});
    read = manifest_of_package(built, key, report.progress);
  }
  if (interrupted()) return -1;
  for (const auto& [path, why] : read.unread) {
    reasons.push_back(failure_of(shown_path(path) + " " + why));
  }
  for (const auto& [path, why] : read.undecryptable) {
    reasons.push_back(failure_of(shown_path(path) + " does not decrypt (" + why + ")"));
  }
  if (!reasons.empty()) {
    report.failed("", "The package could not be read back for its manifest:");
    static_cast<void>(refuse(reasons, report));
    return -1;
  }
  if (std::optional<failure> why = write_manifest_file(file, read.manifest)) {
    report.failed(*why);
    return -1;
  }
  return 0;
}

// The summary is printed once the package is in place, and a package whose summary cannot be
// written is taken away again: a line saying a package was made is true, and a run without
// it leaves nothing named out. Once the summary is out, the package stands. An interrupted
// run takes away what it made and then ends by its signal.
[[nodiscard]] int build_and_publish(const package_directory& src, const std::string& out,
                                    const key_material& key, const std::string& fingerprint,
                                    package_direction direction, const std::string& manifest,
                                    command_output& output, bool& made) {
  package_report& report = output.report();
  build_summary summary;
  std::optional<std::string> temporary = build_package(src, out, key, direction, report, summary);
  end_progress();  // before the last line, or the end by a signal
  bool manifest_written = false;
  int status = PACKAGE_FAILED;
  // Until publish_package() has it, a failed allocation must still take the temporary away
  // (later steps take away what they hold themselves).
  bool handed_over = false;
  try {
    if (temporary && !manifest.empty()) {
      manifest_written =
          write_package_manifest(*temporary, src.layout.trailer, key, manifest, output) == 0;
      if (!manifest_written) {
        discard_package(*temporary, report);
        temporary.reset();
      }
    }
    handed_over = true;
    if (temporary && publish_package(*temporary, out, report) == 0) {
      if (interrupted() || summary_printed(direction, summary, out, fingerprint, output) != 0) {
        discard_package(out, report);
      } else {
        made = true;
        if (summary.device_failures == 0) status = PACKAGE_OK;
      }
    }
  } catch (const std::bad_alloc&) {
    if (!handed_over && temporary) discard_package(*temporary, report);
    if (manifest_written) ::unlink(manifest.c_str());
    throw;
  }
  // A manifest stands beside a package that stands, and only then.
  if (status != PACKAGE_OK && manifest_written) ::unlink(manifest.c_str());
  return status;
}

// The document is closed before a signal that came ends the run, as the scope ends.
[[nodiscard]] int make_package(const package_directory& src, const std::string& out,
                               const key_material& key, const std::string& fingerprint,
                               package_direction direction, const std::string& manifest,
                               command_output& output) {
  interruption_scope interruptions;
  bool made = false;
  int status = build_and_publish(src, out, key, fingerprint, direction, manifest, output, made);
  run_result result = interrupted()          ? run_result::interrupted
                      : status == PACKAGE_OK ? run_result::done
                                             : run_result::failed;
  output.end(result, made, status);
  return status;
}

// What verify checks every byte against, when it is asked to.
struct byte_check {
  std::optional<package_manifest> manifest;  // --manifest
  std::string manifest_path;
  std::optional<package_directory> src;  // --against
};

// Each difference's line, on standard output or in the document. Returns how many.
[[nodiscard]] std::size_t print_mismatches(const std::vector<manifest_difference>& differences,
                                           const std::vector<std::string>& lines,
                                           command_output& output) {
  hide_progress();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (output.json) {
      output.json->mismatch(differences[i].path, lines[i]);
    } else {
      std::printf("%s\n", lines[i].c_str());
    }
  }
  return lines.size();
}

// Reads every file of the package whole and names each difference from the manifest, and
// from the source. Returns how many there are; files receives how many files were read.
[[nodiscard]] std::size_t check_every_byte(const package_directory& package,
                                           const key_material& key, const byte_check& check,
                                           std::size_t& files, command_output& output) {
  std::vector<const package_directory*> read_whole = {&package};
  if (check.src) read_whole.push_back(&*check.src);
  std::optional<progress_line> progress;
  show_whole_file_progress(progress, output, "verify (every byte)", read_whole);
  manifest_reading read = manifest_of_package(package, key, output.report().progress);
  if (interrupted()) return 0;  // what was not read is no mismatch
  files = read.manifest.files.size();
  std::size_t mismatches = 0;
  if (check.manifest) {
    manifest_reading listed;
    listed.manifest = *check.manifest;
    std::vector<manifest_difference> differences = compare_manifests(listed, read);
    mismatches += print_mismatches(
        differences, mismatch_lines(differences, manifest_reference::manifest, package.dir, ""),
        output);
  }
  if (check.src) {
    manifest_reading source = manifest_of_source(*check.src, key, output.report().progress);
    if (interrupted()) return mismatches;
    std::vector<manifest_difference> differences = compare_with_source(source, read);
    locate_differences(package, *check.src, key, differences);
    mismatches += print_mismatches(
        differences,
        mismatch_lines(differences, manifest_reference::source, package.dir, check.src->dir),
        output);
  }
  return mismatches;
}

// What the package was found to match, for verify's last line.
std::string matched(const byte_check& check, std::size_t files) {
  std::string against;
  if (check.manifest) against = "the manifest " + shown_path(check.manifest_path);
  if (check.manifest && check.src) against += " and ";
  if (check.src) against += shown_path(check.src->dir);
  return ", and all " + std::to_string(files) + " files of the package match " + against +
         " in every byte of ciphertext and plaintext";
}

// The document's summary of verify.
void summarise_verify(const verification& result, std::size_t mismatches, std::size_t files,
                      const byte_check& check, const std::string& fingerprint,
                      json_package_report& json) {
  verify_summary summary;
  summary.files = result.files;
  summary.problems = result.failures + mismatches;
  summary.byte_checked_files = files;
  if (check.manifest) summary.manifest = check.manifest_path;
  if (check.src) summary.against = check.src->dir;
  json.summary(summary, fingerprint);
}

[[nodiscard]] int verify(const package_directory& package, const key_material& key,
                         const std::string& fingerprint, const byte_check& check,
                         command_output& output) {
  verification result = verify_package(package, key, output.report());
  end_progress();
  if (result.host_failed || interrupted()) return PACKAGE_FAILED;
  bool every_byte = check.manifest || check.src;
  std::size_t files = 0;
  std::size_t mismatches = every_byte ? check_every_byte(package, key, check, files, output) : 0;
  if (interrupted()) return PACKAGE_FAILED;
  if (output.json) {
    summarise_verify(result, mismatches, files, check, fingerprint, *output.json);
    return result.failures + mismatches != 0 ? PACKAGE_FAILED : PACKAGE_OK;
  }
  if (result.failures + mismatches != 0) {
    std::printf("verify: FAILED, %zu problems in %zu files; key fingerprint %s\n",
                result.failures + mismatches, result.files, fingerprint.c_str());
    return PACKAGE_FAILED;
  }
  if (every_byte) {
    std::printf(
        "verify: all %zu files pass the device's length and padding checks%s; key "
        "fingerprint %s\n",
        result.files, matched(check, files).c_str(), fingerprint.c_str());
    return PACKAGE_OK;
  }
  std::printf(
      "verify: all %zu files pass the device's length and padding checks; key fingerprint %s. "
      "Not seen: the IV (it only affects a file's first block), damage before a file's last "
      "two blocks, and a wrong key for about one file in 256: compare the fingerprint with "
      "the device's (fwdecrypt-keytool fingerprint), or check every byte with --manifest or "
      "--against.\n",
      result.files, fingerprint.c_str());
  return PACKAGE_OK;
}

// What --manifest and --against name, read before anything begins: verify's manifest and
// source, encrypt's manifest path. Returns every reason they are refused.
std::vector<failure> read_byte_check(const command_line& args, flash_trailer trailer,
                                     byte_check& check) {
  std::vector<failure> reasons;
  check.manifest_path = args.value(MANIFEST);
  bool verifying = args.command->name == "verify";
  if (verifying && !check.manifest_path.empty()) {
    check.manifest.emplace();
    if (std::optional<failure> why = read_manifest_file(check.manifest_path, *check.manifest)) {
      reasons.push_back(std::move(*why));
    }
  }
  if (!args.value(AGAINST).empty()) {
    check.src.emplace();
    std::vector<failure> more = examine_package(args.value(AGAINST), trailer, *check.src);
    reasons.insert(reasons.end(), more.begin(), more.end());
  }
  return reasons;
}

[[nodiscard]] int run(const command_line& args, command_output& output) {
  std::string_view command = args.command->name;
  flash_trailer trailer = args.given(TRAILER) ? flash_trailer::present : flash_trailer::absent;
  package_directory package;
  std::vector<failure> reasons = examine_package(args.operands[0], trailer, package);
  bool verifying = command == "verify";
  std::string out = verifying ? "" : normalise_directory(args.operands[1]);
  // Every reason at once, before anything is created.
  // The device runs them once it has decrypted the package; decrypt stops where it does.
  if (command != "decrypt" && S_ISDIR(package.dir_status.st_mode)) {
    std::vector<failure> more = handoff_problems(
        package, args.given(NO_PATCH) ? patch_script::absent_allowed : patch_script::required);
    reasons.insert(reasons.end(), more.begin(), more.end());
  }
  if (command == "encrypt") {
    std::vector<failure> more = source_problems(package);
    reasons.insert(reasons.end(), more.begin(), more.end());
  }
  if (!verifying) {
    std::vector<failure> more = output_problems(package, out);
    reasons.insert(reasons.end(), more.begin(), more.end());
  }
  if (command == "encrypt") {
    std::vector<failure> more = manifest_path_problems(package, out, args.value(MANIFEST));
    reasons.insert(reasons.end(), more.begin(), more.end());
  }
  byte_check check;
  std::vector<failure> more = read_byte_check(args, trailer, check);
  reasons.insert(reasons.end(), more.begin(), more.end());
  package_report& report = output.report();
  if (!reasons.empty()) return refuse(reasons, report);
  key_material key;
  std::vector<failure> refusals = well_formed_key_material(args.value(KEY_STORE).c_str(), key);
  if (!refusals.empty()) return refuse(refusals, report);
  if (crypto_begin() != 0) {
    report.failed(crypto_start_failure());
    return PACKAGE_FAILED;
  }
  // Every line that ends a run names the fingerprint: without one, nothing is begun.
  std::string fingerprint;
  std::vector<failure> no_fingerprint = key_fingerprint(key, fingerprint);
  if (!no_fingerprint.empty()) return refuse(no_fingerprint, report);
  // The document is what a pipeline reads: no line is drawn over it, even at a terminal.
  std::optional<progress_line> progress;
  if (draws_progress(output)) {
    progress.emplace(std::string(command), totals_of(package), !verifying);
    report.progress.tell = progress_done;
  }
  if (verifying) {
    // A document is closed before a signal ends the run, as encrypt's and decrypt's are; the
    // text output has nothing to close, and a signal ends it at once.
    std::optional<interruption_scope> interruptions;
    if (output.json) interruptions.emplace();
    int status = verify(package, key, fingerprint, check, output);
    run_result result = interrupted()          ? run_result::interrupted
                        : status == PACKAGE_OK ? run_result::done
                                               : run_result::failed;
    output.end(result, false, status);
    return status;
  }
  return make_package(
      package, out, key, fingerprint,
      command == "encrypt" ? package_direction::encrypt : package_direction::decrypt,
      check.manifest_path, output);
}

package_command command_of(std::string_view name) {
  return name == "encrypt"  ? package_command::encrypt
         : name == "verify" ? package_command::verify
                            : package_command::decrypt;
}

// A run that ends before its last step (the input refused, the key store unread, memory run
// out) still closes its document, with what it knew.
[[nodiscard]] int run_with_output(const command_line& args) {
  command_output output;
  package_command command = command_of(args.command->name);
  if (!args.given(JSON)) {
    output.text.emplace(command);
    return run(args, output);
  }
  std::string out = args.operands.size() > 1 ? normalise_directory(args.operands[1]) : "";
  output.json.emplace(command, normalise_directory(args.operands[0]), out);
  try {
    int status = run(args, output);
    output.end(status == PACKAGE_OK ? run_result::done : run_result::refused, false, status);
    return status;
  } catch (const std::bad_alloc&) {
    output.end(run_result::failed, false, PACKAGE_FAILED);
    throw;
  }
}

// What --manifest and --against must not be given, as a usage error: an empty value, and a
// "-" where standard input or output is not the manifest's. verify reads it from standard
// input, unless the key store comes that way; encrypt's standard output holds its lines, and a
// manifest written there could not be taken back when the package fails. Returns "" when
// there is none.
std::string byte_check_usage_problem(const command_line& args) {
  for (const char* option : {MANIFEST, AGAINST}) {
    if (args.given(option) && args.value(option).empty()) {
      return std::string(option) + " names no file";
    }
  }
  if (args.value(MANIFEST) != STANDARD_STREAM) return "";
  if (args.command->name == "encrypt") {
    return "--manifest - names standard output, which holds encrypt's lines: name a file";
  }
  if (args.value(KEY_STORE) == STANDARD_STREAM) {
    return "--manifest - and --key-store - both read standard input: hand the key store as "
           "/dev/fd/N";
  }
  return "";
}

[[nodiscard]] int run_command(int argc, char** argv) {
  command_line args;
  if (std::optional<int> answered = read_command_line(RULES, argc, argv, args)) return *answered;
  if (std::string problem = byte_check_usage_problem(args); !problem.empty()) {
    return tell_usage_error(RULES, problem);
  }
  return run_with_output(args);
}

}  // namespace

const tool_rules& package_tool_rules() { return RULES; }

int run_package_tool(int argc, char** argv) {
  show_paths(path_form::escaped);
  tell_last_flush_failure_by(write_on_standard_error);
  int status = run_command(argc, argv);
  if (flush_standard_output() != 0 && status == PACKAGE_OK) return PACKAGE_FAILED;
  return status;
}

}  // namespace fwdecrypt
