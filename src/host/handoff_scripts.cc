// SPDX-License-Identifier: Apache-2.0
#include "host/handoff_scripts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "host/seen_file.h"
#include "system/failure.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// "0644": a mode as chmod takes it.
std::string octal_mode(mode_t mode) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
  return digits;
}

// The problem of one script, or nothing. A missing one is left to the caller, which knows
// whether it may be missing.
std::optional<failure> script_problem(const std::string& path, bool& missing) {
  struct stat st;
  missing = false;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    missing = errno == ENOENT || errno == ENOTDIR;
    if (missing) return std::nullopt;
    return call_failure("Stat fail", path);
  }
  if (!S_ISREG(st.st_mode)) {
    return failure_of(shown_path(path) + " is " + file_type_name(st.st_mode) +
                      ", not a regular file: the device cannot run it");
  }
  if ((st.st_mode & S_IXUSR) == 0) {
    return failure_of(shown_path(path) + " is not executable by its owner (mode " +
                      octal_mode(st.st_mode) + "): the device cannot run it; chmod u+x it");
  }
  return std::nullopt;
}

}  // namespace

std::vector<failure> handoff_problems(const package_directory& package, patch_script patch) {
  std::vector<failure> problems;
  std::string setup = package.dir + "/" + SETUP_NAME + "/";
  // A setup/ that is no directory is the package's own refusal; its scripts add nothing.
  struct stat st;
  if (::lstat(setup.substr(0, setup.size() - 1).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return {};
  }
  for (const char* name : {CHECK_SCRIPT_NAME, PATCH_SCRIPT_NAME}) {
    std::string path = setup + name;
    bool missing = false;
    std::optional<failure> problem = script_problem(path, missing);
    bool is_patch = std::strcmp(name, PATCH_SCRIPT_NAME) == 0;
    bool may_miss = is_patch && patch == patch_script::absent_allowed;
    if (missing && !may_miss) {
      problem = failure_of(shown_path(path) + " is missing: the device runs " + SETUP_NAME + "/" +
                           CHECK_SCRIPT_NAME + " && " + SETUP_NAME + "/" + PATCH_SCRIPT_NAME +
                           " once it has decrypted the package" +
                           (is_patch ? " (--no-patch if check does the whole upgrade)" : ""));
    }
    if (problem) problems.push_back(std::move(*problem));
  }
  return problems;
}

}  // namespace fwdecrypt
