#include "host/package_tool.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decrypt/crypto_setup.h"
#include "decrypt/key_material.h"
#include "host/interruption.h"
#include "host/key_fingerprint.h"
#include "host/key_store_check.h"
#include "host/outside_links.h"
#include "host/package_decryption.h"
#include "host/package_directory.h"
#include "host/package_encryptor.h"
#include "host/package_verifier.h"
#include "host/source_check.h"
#include "host/version_text.h"
#include "system/shown_path.h"
#include "system/standard_streams.h"

namespace fwdecrypt {
namespace {

constexpr char PROGRAM[] = "fwdecrypt-package";

constexpr char USAGE[] =
    "usage: fwdecrypt-package encrypt --key-store PATH [--trailer] SRC OUT\n"
    "       fwdecrypt-package verify  --key-store PATH [--trailer] DIR\n"
    "       fwdecrypt-package decrypt --key-store PATH [--trailer] DIR\n"
    "       fwdecrypt-package COMMAND --help\n"
    "       fwdecrypt-package --help | --version\n"
    "\n"
    "A package directory holds setup/ (the setup tree) and flash.bin (the flash image), as\n"
    "the device finds them on its ramdisk.\n"
    "\n"
    "encrypt  makes the package OUT (which must not exist) of the plaintext package SRC\n"
    "verify   checks, without writing, that every file passes the device's length and\n"
    "         padding checks under the key store's key\n"
    "decrypt  decrypts DIR in place, as the device does, with the device's messages\n";

constexpr char STATUS[] =
    "exit status: 0 done, 1 a file failed or would fail, or the input was refused, 2 usage\n"
    "See fwdecrypt-package(1).\n";

constexpr char OPTIONS[] =
    "\n"
    "--key-store PATH  a key store as fwdecrypt-keytool creates it (mode 0600, your own)\n"
    "--trailer         the package is for devices without the verifier program: the flash\n"
    "                  image ends in an 8-byte trailer that is not ciphertext\n"
    "--help            prints the command's usage\n";

struct command_help {
  const char* name;
  const char* usage;
  const char* status;
};

// What "COMMAND --help" prints: the command's own line, what it does, its options and
// statuses.
constexpr command_help COMMANDS[] = {
    {"encrypt",
     "usage: fwdecrypt-package encrypt --key-store PATH [--trailer] SRC OUT\n"
     "\n"
     "Makes the package OUT of the plaintext package SRC. Every file the device decrypts is\n"
     "encrypted (AES-256-CBC under the key store's key and IV); install, release-list, sign.sf\n"
     "and manifest.mf at the top of setup/ are copied as they are. SRC is checked whole first\n"
     "and only read; OUT must not exist and is built under a temporary name beside it.\n",
     "exit status: 0 OUT made, 1 SRC or the key store refused or OUT not written, 2 usage\n"},
    {"verify",
     "usage: fwdecrypt-package verify --key-store PATH [--trailer] DIR\n"
     "\n"
     "Checks, writing nothing, that every file of the package DIR passes the device's length\n"
     "and padding checks under the key store's key, and that the package fits the device.\n",
     "exit status: 0 every file passes, 1 a file would fail or the input was refused, 2 usage\n"},
    {"decrypt",
     "usage: fwdecrypt-package decrypt --key-store PATH [--trailer] DIR\n"
     "\n"
     "Decrypts the package DIR in place, as the device does and with its messages: the setup\n"
     "tree first, then the flash image. Refuses, writing nothing, when a file it would decrypt\n"
     "has a hard link outside DIR.\n",
     "exit status: 0 done, 1 a file failed or the input was refused, 2 usage\n"},
};

const command_help* find_command(const std::string& name) {
  for (const command_help& command : COMMANDS) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void print_usage(std::FILE* stream) { std::fprintf(stream, "%s%s\n%s", USAGE, OPTIONS, STATUS); }

void print_command_help(const command_help& command) {
  std::printf("%s%s\n%s", command.usage, OPTIONS, command.status);
}

struct arguments {
  std::string command;
  bool help = false;
  std::string key_store;
  flash_trailer trailer = flash_trailer::absent;
  std::vector<std::string> operands;
};

int usage_error(const char* problem, const std::string& detail = "") {
  std::fprintf(stderr, "%s: %s%s\n", PROGRAM, problem, shown_path(detail).c_str());
  print_usage(stderr);
  return PACKAGE_USAGE;
}

// Returns PACKAGE_OK, or the status of a usage error after its message.
int parse(int argc, char** argv, arguments& out) {
  out.command = argv[1];
  if (find_command(out.command) == nullptr) return usage_error("unknown command: ", out.command);
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-') {
      out.operands.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help") {
      out.help = true;
      return PACKAGE_OK;
    } else if (arg == "--trailer") {
      out.trailer = flash_trailer::present;
    } else if (arg == "--key-store" && i + 1 < argc) {
      out.key_store = argv[++i];
    } else if (arg.rfind("--key-store=", 0) == 0) {
      out.key_store = arg.substr(std::strlen("--key-store="));
    } else {
      return usage_error("unknown option or missing value: ", arg);
    }
  }
  std::size_t wanted = out.command == "encrypt" ? 2 : 1;
  if (out.key_store.empty()) return usage_error("--key-store PATH is required");
  if (out.operands.size() != wanted) return usage_error("wrong number of operands");
  for (const std::string& operand : out.operands) {
    if (operand.empty()) return usage_error("an empty operand names no directory");
  }
  return PACKAGE_OK;
}

int refuse(const std::vector<std::string>& reasons) {
  for (const std::string& reason : reasons) std::fprintf(stderr, "%s\n", reason.c_str());
  return PACKAGE_FAILED;
}

// The last line of a run that made a package. Returns 0, or -1 after a message when it could
// not be written.
int print_summary(const encryption_summary& summary, const std::string& out,
                  const key_material& key) {
  std::printf("encrypted %zu files, %lld bytes of plaintext, into %s; key fingerprint %s\n",
              summary.files, static_cast<long long>(summary.bytes), shown_path(out).c_str(),
              key_fingerprint(key).c_str());
  return flush_standard_output();
}

// The summary is printed once the package is in place, and a package whose summary cannot be
// written is taken away again: a line saying a package was made is true, and a status of 1
// always means that nothing named out exists. Once the summary is out, the package stands.
int make_package(const package_directory& src, const std::string& out, const key_material& key) {
  encryption_summary summary;
  std::string temporary = build_package(src, out, key, summary);
  if (temporary.empty() || publish_package(temporary, out) != 0) return PACKAGE_FAILED;
  if (interrupted() || print_summary(summary, out, key) != 0) {
    discard_package(out);
    return PACKAGE_FAILED;
  }
  return PACKAGE_OK;
}

// An interrupted run takes away what it made and then ends by its signal.
int encrypt(const package_directory& src, const std::string& out, const key_material& key) {
  catch_interruptions();
  int status = make_package(src, out, key);
  release_interruptions();
  return status;
}

int verify(const package_directory& package, const key_material& key) {
  verification result = verify_package(package, key);
  std::string fingerprint = key_fingerprint(key);
  if (result.failures != 0) {
    std::printf("verify: FAILED, %zu problems in %zu files; key fingerprint %s\n", result.failures,
                result.files, fingerprint.c_str());
    return PACKAGE_FAILED;
  }
  std::printf(
      "verify: all %zu files pass the device's length and padding checks; key fingerprint %s. "
      "Not seen: the IV (it only affects a file's first block), damage before a file's last "
      "two blocks, and a wrong key for about one file in 256: compare the fingerprint with "
      "the device's (fwdecrypt-keytool fingerprint).\n",
      result.files, fingerprint.c_str());
  return PACKAGE_OK;
}

// Interrupted, the run finishes the file in hand, writes nothing more and ends by its signal.
int decrypt(const package_directory& package, const package_links& links, const key_material& key) {
  catch_interruptions();
  int failures = decrypt_package(package, links, key);
  release_interruptions();
  return failures == 0 ? PACKAGE_OK : PACKAGE_FAILED;
}

int run(const arguments& args) {
  package_directory package;
  std::vector<std::string> reasons = examine_package(args.operands[0], args.trailer, package);
  if (args.command == "encrypt") {
    // Every reason at once, before anything is created.
    for (const auto& more : {source_problems(package),
                             output_problems(package, normalise_directory(args.operands[1]))}) {
      reasons.insert(reasons.end(), more.begin(), more.end());
    }
  }
  // Decrypting in place must not reach through a hard link into files outside the package.
  std::optional<package_links> links;
  if (args.command == "decrypt") {
    std::vector<std::string> linked = links.emplace(package).problems();
    reasons.insert(reasons.end(), linked.begin(), linked.end());
  }
  if (!reasons.empty()) return refuse(reasons);
  key_material key;
  if (well_formed_key_material(args.key_store.c_str(), key) != 0) return PACKAGE_FAILED;
  crypto_begin();
  if (args.command == "encrypt")
    return encrypt(package, normalise_directory(args.operands[1]), key);
  if (args.command == "verify") return verify(package, key);
  return decrypt(package, *links, key);
}

int run_command(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    print_usage(stdout);
    return PACKAGE_OK;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", version_text(PROGRAM).c_str());
    return PACKAGE_OK;
  }
  if (argc < 2) return usage_error("no command");
  arguments args;
  int status = parse(argc, argv, args);
  if (status != PACKAGE_OK) return status;
  if (args.help) {
    print_command_help(*find_command(args.command));
    return PACKAGE_OK;
  }
  return run(args);
}

}  // namespace

int run_package_tool(int argc, char** argv) {
  show_paths(path_form::escaped);
  int status = run_command(argc, argv);
  if (flush_standard_output() != 0 && status == PACKAGE_OK) return PACKAGE_FAILED;
  return status;
}

}  // namespace fwdecrypt
