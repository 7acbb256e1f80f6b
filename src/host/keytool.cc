// SPDX-License-Identifier: Apache-2.0
#include "host/keytool.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decrypt/crypto_setup.h"
#include "decrypt/key_material.h"
#include "decrypt/key_store.h"
#include "decrypt/position_table.h"
#include "generated/shared_numbers.h"
#include "host/command_line.h"
#include "host/interruption.h"
#include "host/json_writer.h"
#include "host/key_fingerprint.h"
#include "host/key_store_check.h"
#include "host/key_store_writer.h"
#include "host/key_text.h"
#include "host/keytool_numbers.h"
#include "host/table_provisioning.h"
#include "host/terminal_input.h"
#include "system/failure.h"
#include "system/full_io.h"
#include "system/shown_path.h"
#include "system/standard_streams.h"

namespace fwdecrypt {
namespace {

// What --help prints after the usage lines, which are made of the rules below.
constexpr char ABOUT[] =
    "create       writes a key store (mode 0600) from a key of 64 hex digits and an IV of\n"
    "             32 hex digits, separated by white space, read from standard input (at a\n"
    "             terminal, asked for there, echo off); openssl rand -hex 32 and\n"
    "             openssl rand -hex 16 make them, openssl enc -P's lines are read too\n"
    "check        reports every problem of a key store, one line each\n"
    "fingerprint  prints the SHA-256 of the key and IV bytes the key store yields\n"
    "\n"
    "PATH - reads a key store from standard input, /dev/fd/N from descriptor N; check and\n"
    "fingerprint without PATH read the device's, " FWDECRYPT_DEVICE_KEY_STORE ".\n";

constexpr char OPTIONS[] =
    "--json       check, fingerprint: standard output holds one JSON document (version 1)\n"
    "--           every argument after it is a PATH, one that starts with '-' too\n"
    "-h, --help   prints the usage; after a command, that command's own\n";

constexpr char TOOL_OPTIONS[] =
    "--version    prints the tool's version and the OpenSSL version it runs with\n";

constexpr char STATUS[] =
    "exit status: 0 done, 1 malformed input or a refused or ill-formed key store, 2 usage\n"
    "See fwdecrypt-keytool(1).\n";

// What "COMMAND --help" prints after the command's own line: what it does and its
// statuses.
constexpr char CREATE_ABOUT[] =
    "Writes the key store PATH (mode 0600) from a key of 64 hex digits and an IV of 32 hex\n"
    "digits, separated by white space, read from standard input (at "
    "most " FWDECRYPT_KEYTOOL_INPUT_BYTES_TEXT
    " bytes), never\n"
    "from the command line. Writes it unnamed in PATH's directory, flushes it, then links it\n"
    "to PATH, or under a temporary name renamed over an older key store at once; an older\n"
    "key store (a file the device would read as one) may be replaced, never another file,\n"
    "a directory, device node, FIFO or link.\n"
    "At a terminal it asks for the key, then the IV, with echo off. It also reads the key=,\n"
    "iv = (and salt=) lines of openssl enc -P; openssl rand -hex 32 and openssl rand -hex 16\n"
    "make a key and an IV.\n";

constexpr char CHECK_ABOUT[] =
    "Prints every problem of the key store PATH, one line each, on standard output: a\n"
    "position listed twice, not at all or beyond the text, an empty row with a count. A key\n"
    "store that cannot be read (a link, another owner, group or other permissions, "
    "not " FWDECRYPT_KEY_STORE_BYTES_TEXT
    "\n"
    "bytes) is named on standard error. Without PATH, the device's " FWDECRYPT_DEVICE_KEY_STORE
    ";\n"
    "- reads standard input, /dev/fd/N descriptor N (no mode or owner checks there).\n";

constexpr char FINGERPRINT_ABOUT[] =
    "Prints the SHA-256 of the key bytes followed by the IV bytes of the key store PATH, in\n"
    "hex: equal fingerprints mean the same key and IV, and neither can be read from one.\n"
    "Without PATH, the device's " FWDECRYPT_DEVICE_KEY_STORE "; PATH as check takes it.\n";

constexpr command_rule COMMANDS[] = {
    {.name = "create",
     .operands = 1,
     .operand_names = "PATH",
     .takes = "one PATH",
     .about = CREATE_ABOUT,
     .status =
         "exit status: 0 written, 1 malformed input or not written (PATH absent or as it was),\n"
         "             or written but not flushed (told: PATH is the new key store), 2 usage\n",
     .remark = "key and IV in hex on standard input"},
    {.name = "check",
     .operands = 1,
     .operand_names = "[PATH]",
     .takes = "at most one PATH",
     .about = CHECK_ABOUT,
     .status = "exit status: 0 well formed, 1 ill-formed, refused or unreadable, 2 usage\n",
     .last_optional = true,
     .dash_operand = true},
    {.name = "fingerprint",
     .operands = 1,
     .operand_names = "[PATH]",
     .takes = "at most one PATH",
     .about = FINGERPRINT_ABOUT,
     .status = "exit status: 0 printed, 1 ill-formed, refused or unreadable, 2 usage\n",
     .last_optional = true,
     .dash_operand = true},
};

constexpr char JSON[] = "--json";

constexpr option_rule OPTION_RULES[] = {
    {JSON, "", false, "check fingerprint"},
};

// The commands take no options but --help and --json: a PATH that starts with '-' follows
// "--", but for the "-" (standard input) that check and fingerprint read.
constexpr tool_rules RULES = {
    .program = "fwdecrypt-keytool",
    .about = ABOUT,
    .options_help = OPTIONS,
    .tool_options_help = TOOL_OPTIONS,
    .status = STATUS,
    // create would otherwise fill a temporary before finding out.
    .empty_operand = "an empty PATH names no key store",
    .commands = COMMANDS,
    .options = OPTION_RULES,
};

// A key and an IV with any white space fit many times over; more is not a key store's input
// (and must not grow until memory runs out).
constexpr std::size_t MAX_INPUT_BYTES = SHARED_KEYTOOL_INPUT_BYTES;

// How reading the input ended.
// Why the input is refused before its words are read: a failed read, made at the call that
// failed, or more than MAX_INPUT_BYTES.
constexpr char READ_FAIL[] = "Read standard input fail";

failure too_long_input() {
  return failure_of("standard input is longer than " + std::to_string(MAX_INPUT_BYTES) + " bytes");
}

// After MAX_INPUT_BYTES: one byte more makes the input too long. That byte is wiped too.
std::optional<failure> end_after_limit(int input_fd) {
  char extra = 0;
  ssize_t n = read_full(input_fd, &extra, 1);
  std::optional<failure> unread;
  if (n < 0) unread = call_failure(READ_FAIL);
  OPENSSL_cleanse(&extra, 1);
  if (unread || n == 0) return unread;
  return too_long_input();
}

// Reads the whole input with read(2) into text, which is reserved once: growing it would
// leave copies of the key's digits in freed memory, as a stdio buffer would keep them until
// exit. Stops reading once the input is longer than MAX_INPUT_BYTES. The caller wipes text.
std::optional<failure> read_input(int input_fd, std::string& text) {
  text.reserve(MAX_INPUT_BYTES);
  text.resize(MAX_INPUT_BYTES);
  ssize_t n = read_full(input_fd, text.data(), text.size());
  if (n < 0) {
    failure unread = call_failure(READ_FAIL);
    text.clear();
    return unread;
  }
  text.resize(static_cast<std::size_t>(n));
  if (text.size() == MAX_INPUT_BYTES) return end_after_limit(input_fd);
  return std::nullopt;
}

bool holds_nul(std::string_view word) { return word.find('\0') != std::string_view::npos; }

// At a terminal, create prompts for the key and the IV there, echo off.
std::optional<failure> read_key_text(int input_fd, std::string& text) {
  if (::isatty(input_fd) == 0) return read_input(input_fd, text);
  failure unread;
  switch (read_key_from_terminal(input_fd, text, MAX_INPUT_BYTES, unread)) {
    case terminal_read::whole:
    case terminal_read::ended:  // what was given is judged as piped text would be
      return std::nullopt;
    case terminal_read::too_long:
      return too_long_input();
    default:
      return unread;
  }
}

// The problem of the key's or the IV's text, words to put after its name, or nothing.
std::optional<failure> word_problem(table_view table, std::string_view word) {
  std::optional<failure> stray = stray_characters(word);
  return stray ? stray : fill_table_from_text(table, word);
}

[[nodiscard]] int tables_from_input(int input_fd, position_tables& tables) {
  std::string text;
  std::optional<failure> refused = read_key_text(input_fd, text);
  std::string_view key_word;
  std::string_view iv_word;
  std::optional<failure> unfound = find_key_and_iv(text, key_word, iv_word);
  int result = KEYTOOL_OK;
  if (refused) {
    write_failure(stderr, *refused);
    result = KEYTOOL_FAILED;
  } else if (holds_nul(text)) {
    // It would otherwise pass for one more character of the key or the IV.
    std::fprintf(stderr, "standard input holds a NUL byte\n");
    result = KEYTOOL_FAILED;
  } else if (unfound) {
    write_failure(stderr, *unfound);
    result = KEYTOOL_FAILED;
  } else {
    std::optional<failure> key_problem = word_problem(key_table(tables), key_word);
    std::optional<failure> iv_problem = word_problem(iv_table(tables), iv_word);
    if (key_problem) std::fprintf(stderr, "the key %s\n", failure_text(*key_problem).c_str());
    if (iv_problem) std::fprintf(stderr, "the IV %s\n", failure_text(*iv_problem).c_str());
    if (key_problem || iv_problem) result = KEYTOOL_FAILED;
  }
  OPENSSL_cleanse(text.data(), text.capacity());
  return result;
}

[[nodiscard]] int create(const char* path, int input_fd) {
  keep_key_out_of_core_dumps();
  // Someone at a terminal is told before typing a key that would be refused after all.
  if (::isatty(input_fd) != 0) {
    std::vector<failure> refused = key_store_destination_problems(path);
    write_failures(stderr, refused);
    if (!refused.empty()) return KEYTOOL_FAILED;
  }
  position_tables tables;
  if (tables_from_input(input_fd, tables) != KEYTOOL_OK) return KEYTOOL_FAILED;
  interruption_scope interruptions;
  std::vector<failure> unwritten = write_key_store(path, tables);
  write_failures(stderr, unwritten);
  return unwritten.empty() && !interrupted() ? KEYTOOL_OK : KEYTOOL_FAILED;
}

// What check and fingerprint found, for --json's document. The refusals of a key store are
// told on standard error only.
struct key_store_finding {
  bool read = false;  // the key store was read (not refused, not unreadable)
  std::vector<failure> problems;
  std::optional<std::string> fingerprint;
};

// --json: the one document, printed at the end, since it is small.
void print_key_store_document(std::string_view command, const char* path,
                              const key_store_finding& found, int status) {
  json_writer json;
  json.begin_object();
  json.field("version", 1LL);
  json.field("command", command);
  json.path("key_store", path);
  json.field("read", found.read);
  if (command == "check") {
    json.key("problems");
    json.begin_array();
    for (const failure& problem : found.problems) json.string(failure_text(problem));
    json.end_array();
    json.field("well_formed", found.read && found.problems.empty());
  } else if (found.fingerprint) {
    json.field("key_fingerprint", *found.fingerprint);
  }
  json.field("result", status == KEYTOOL_OK ? "done" : found.read ? "failed" : "refused");
  json.field("status", static_cast<long long>(status));
  json.end_object();
  std::printf("%s\n", json.take().c_str());
}

[[nodiscard]] int check(const char* path, key_store_finding& found, bool json) {
  position_tables tables;
  std::vector<failure> refusals = examine_key_store(path, tables, found.problems);
  write_failures(stderr, refusals);
  if (!refusals.empty()) return KEYTOOL_FAILED;
  found.read = true;
  if (!json) {
    for (const failure& problem : found.problems) {
      std::printf("%s\n", failure_text(problem).c_str());
    }
  }
  return found.problems.empty() ? KEYTOOL_OK : KEYTOOL_FAILED;
}

[[nodiscard]] int fingerprint(const char* path, key_store_finding& found, bool json) {
  key_material key;
  std::vector<failure> refusals = well_formed_key_material(path, key, found.read);
  write_failures(stderr, refusals);
  if (!refusals.empty()) return KEYTOOL_FAILED;
  std::string digest;
  std::vector<failure> unavailable = key_fingerprint(key, digest);
  write_failures(stderr, unavailable);
  if (!unavailable.empty()) return KEYTOOL_FAILED;
  found.fingerprint = digest;
  if (!json) std::printf("%s\n", digest.c_str());
  return KEYTOOL_OK;
}

[[nodiscard]] int examine(std::string_view command, const char* path, bool json) {
  key_store_finding found;
  int status = command == "check" ? check(path, found, json) : fingerprint(path, found, json);
  if (json) print_key_store_document(command, path, found, status);
  return status;
}

[[nodiscard]] int run_command(int argc, char** argv, int input_fd) {
  command_line args;
  if (std::optional<int> answered = read_command_line(RULES, argc, argv, args)) return *answered;
  std::string_view command = args.command->name;
  // As on the device, where the key store has its one place.
  const char* path = args.operands.empty() ? FWDECRYPT_DEVICE_KEY_STORE : args.operands[0].c_str();
  if (crypto_begin() != 0) {
    write_failure(stderr, crypto_start_failure());
    return KEYTOOL_FAILED;
  }
  if (command == "create") return create(path, input_fd);
  return examine(command, path, args.given(JSON));
}

}  // namespace

const tool_rules& keytool_rules() { return RULES; }

int run_keytool(int argc, char** argv, int input_fd) {
  show_paths(path_form::escaped);
  tell_last_flush_failure_by(write_on_standard_error);
  int status = run_command(argc, argv, input_fd);
  // A fingerprint that never reached its reader is no success.
  if (flush_standard_output() != 0 && status == KEYTOOL_OK) return KEYTOOL_FAILED;
  return status;
}

}  // namespace fwdecrypt
