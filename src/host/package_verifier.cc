// SPDX-License-Identifier: Apache-2.0
#include "host/package_verifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "decrypt/device_lines.h"
#include "decrypt/final_block.h"
#include "decrypt/tree_walker.h"
#include "host/device_limits.h"
#include "host/interruption.h"
#include "host/package_report.h"
#include "host/seen_file.h"
#include "system/directory_stream.h"
#include "system/failure.h"
#include "system/file_id.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// The crypto library's reason for the failure it queued last: verify says it in its own
// words rather than printing the library's report.
std::string library_reason(const failure& why) {
  return why.detail.empty() ? "could not be read" : why.detail;
}

// Why the device could not read the file, in verify's words: "could not be read (REASON)",
// the failed call's errno or what the read found instead.
std::string unread_reason(failure why) {
  why.action = "could not be read";
  why.path.clear();
  return failure_text(why);
}

class package_checker : public tree_visitor {
 public:
  package_checker(const package_directory& package, const key_material& key, package_report& report)
      : package_(package),
        layout_(package.layout),
        key_(key),
        report_(report),
        lines_(report.device_lines()) {}

  verification result;
  package_size_tally sizes;  // every file once, as it lies

  void file(int dir_fd, const char* name, const std::string& path, const struct stat& st) override {
    // A signal caught (verify --json closes its document first) stops the judging.
    if (interrupted()) return;
    report_.progress.file();
    if (inside_plaintext_entry()) {
      report_.verdict({.path = path,
                       .role = file_role::plaintext,
                       .size = st.st_size,
                       .fails = false,
                       .reason = "",
                       .rewritten = false});
      return count(st);
    }
    if (passed_.count(file_id::of(st)) != 0) {
      lines_(already_decrypted_line(path));
      return;
    }
    count(st);
    ++result.files;
    unique_fd fd;
    struct stat now;
    std::optional<failure> unopened = open_seen_file(dir_fd, name, path, st, fd, now);
    std::string reason = unopened ? seen_file_reason(*unopened, "cannot be opened")
                                  : judge(fd.get(), path, now.st_size);
    file_role role = path == layout_.flash_image ? file_role::flash_image : file_role::encrypted;
    if (reason.empty()) {
      passed_.insert(file_id::of(st));
      if (!host_judged_) {
        report_.verdict({.path = path,
                         .role = role,
                         .size = st.st_size,
                         .fails = false,
                         .reason = "",
                         .rewritten = false});
      }
      host_judged_ = false;
    } else {
      would_fail(path, reason, role, st.st_size);
    }
  }

  void symbolic_link(int, const char*, const std::string& path) override {
    if (!inside_plaintext_entry()) lines_(skipped_link(path));
  }
  void special_file(int, const char*, const std::string& path) override {
    if (!inside_plaintext_entry()) lines_(skipped_special_file(path));
  }
  // Inside a plaintext entry the device looks at nothing; only the size count misses it.
  void unopenable_directory(const std::string& path) override {
    if (!inside_plaintext_entry()) {
      would_fail(path, "cannot be opened, nothing in it would be decrypted", file_role::entry);
    }
  }
  void unexaminable_entry(const std::string& path) override {
    if (!inside_plaintext_entry()) would_fail(path, "cannot be examined", file_role::entry);
  }
  // This machine's failure, not the device's: the package was not seen whole.
  void unreadable_directory(const std::string& path, int error) override {
    host_failure(directory_read_failure(path, error));
  }
  void flash_image(const std::string& path) override {
    file(AT_FDCWD, path.c_str(), path, package_.flash_image_status);
  }

  void host_failure(const failure& why) {
    report_.failed(why);
    result.host_failed = true;
  }

  void would_fail(const std::string& path, const std::string& reason, file_role role,
                  off_t size = 0) {
    report_.verdict({.path = path,
                     .role = role,
                     .size = size,
                     .fails = true,
                     .reason = reason,
                     .rewritten = false});
    ++result.failures;
  }

 private:
  void count(const struct stat& st) {
    // As it lies, nothing is encrypted: only the ramdisk's count can refuse it.
    if (counted_.insert(file_id::of(st)).second) {
      static_cast<void>(sizes.add_file("", st.st_size, false));
    }
  }

  // Why the device would fail on the file, in verify's words, or nothing.
  std::string judge(int fd, const std::string& path, off_t size) {
    if (std::optional<failure> too_large = file_size_problem(size)) return failure_text(*too_large);
    off_t length = 0;
    int final_plaintext = 0;
    std::optional<failure> why =
        judge_ciphertext(fd, layout_, path, size, key_, length, final_plaintext);
    if (!why) return "";
    if (is_empty_file_verdict(*why)) return "empty: the device cannot map it";
    if (std::optional<failure> too_short = flash_trailer_problem(layout_, size);
        too_short && length < 0) {
      return failure_text(*too_short);
    }
    if (why->cause == failure::kind::crypto && !is_verdict(*why)) {
      // This machine could not set up the cipher: no verdict of the device's.
      report_.failed(path, why->action + " " + shown_path(path));
      host_failure(*why);
      host_judged_ = true;
      return "";
    }
    std::string reason =
        why->cause == failure::kind::crypto ? library_reason(*why) : unread_reason(*why);
    if (path != layout_.flash_image) return reason;
    std::optional<failure> other = flash_made_for_other_kind(layout_, size);
    return other ? reason + "; " + failure_text(*other) : reason;
  }

  const package_directory& package_;
  const package_layout& layout_;
  const key_material& key_;
  package_report& report_;
  line_sink lines_;  // the device's lines, as the walk meets them
  // The file being judged got no verdict: this machine could not judge it.
  bool host_judged_ = false;
  std::set<file_id> passed_;
  std::set<file_id> counted_;
};

}  // namespace

verification verify_package(const package_directory& package, const key_material& key,
                            package_report& report) {
  package_checker checker(package, key, report);
  walk_package(package, checker, plaintext_entries::walked);
  if (std::optional<failure> too_large = checker.sizes.ramdisk_problem()) {
    checker.would_fail(package.dir, "it " + failure_text(*too_large), file_role::package);
  }
  return checker.result;
}

}  // namespace fwdecrypt
