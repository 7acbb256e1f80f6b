// SPDX-License-Identifier: Apache-2.0
#include "host/package_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "decrypt/final_block.h"
#include "system/directory_stream.h"
#include "system/failure.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// Decides whether a directory has the shape of a package and words the reasons when it has not.
// examine_package records the directory's status, then passes each entry to examine_entry, which
// sets a flag in out or adds a reason, so one bad entry does not hide the next. The flags later
// tell walk_package which parts to visit. The two flash checks go by the image's size alone and
// leave its path to the caller.
void examine_entry(const package_directory& package, int dir_fd, const char* name,
                   package_directory& out, std::vector<failure>& reasons) {
  std::string path = package.dir + "/" + name;
  struct stat st;
  // Links are not followed, so a symbolic link with either expected name is refused even if its
  // target has the right type.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    reasons.push_back(call_failure("Stat fail", path));
  } else if (std::strcmp(name, SETUP_NAME) == 0) {
    out.has_setup = S_ISDIR(st.st_mode);
    if (!out.has_setup) reasons.push_back(failure_of(shown_path(path) + " is not a directory"));
  } else if (std::strcmp(name, FLASH_IMAGE_NAME) == 0) {
    out.has_flash_image = S_ISREG(st.st_mode);
    out.flash_image_status = st;
    if (!out.has_flash_image) {
      reasons.push_back(failure_of(shown_path(path) + " is not a regular file"));
    }
  } else {
    reasons.push_back(failure_of(shown_path(path) + " is not part of a package (only " +
                                 SETUP_NAME + "/ and " + FLASH_IMAGE_NAME + ")"));
  }
}

}  // namespace

void walk_package(const package_directory& package, tree_visitor& visitor,
                  plaintext_entries plaintext) {
  walk_package(package.layout, visitor, plaintext, {package.has_setup, package.has_flash_image});
}

std::optional<failure> flash_trailer_problem(const package_layout& layout, off_t size) {
  if (size >= flash_trailer_size(layout)) return std::nullopt;
  return failure_of("has " + std::to_string(size) + " bytes, fewer than its " +
                    std::to_string(FLASH_TRAILER_SIZE) + "-byte trailer");
}

std::optional<failure> flash_made_for_other_kind(const package_layout& layout, off_t size) {
  bool trailer = flash_has_trailer(layout);
  // With 16-byte blocks and an 8-byte trailer, 96 bytes leave 0 and can hold no trailer after
  // whole blocks, while 104 leave 8 and fit an image with one. A size such as 100 leaves 4 and
  // fits neither kind.
  if (trailer && size % BLOCK_SIZE == 0) {
    return failure_of(
        "made for a device with the verifier (all of it is ciphertext): no --trailer");
  }
  if (!trailer && size % BLOCK_SIZE == FLASH_TRAILER_SIZE) {
    return failure_of("made for a device without the verifier (it ends in a trailer): --trailer");
  }
  return std::nullopt;
}

std::string normalise_directory(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::vector<failure> examine_package(const std::string& dir, flash_trailer trailer,
                                     package_directory& out) {
  out = package_directory{};
  out.dir = normalise_directory(dir);
  out.layout = package_at(out.dir, trailer);
  directory_stream stream = open_directory_at(AT_FDCWD, out.dir.c_str(), 0);
  // The status is taken from the open descriptor before the first entry is read, since listing may
  // change the directory's access time.
  if (!stream || ::fstat(::dirfd(stream.get()), &out.dir_status) != 0) {
    return {call_failure("Open directory fail", out.dir)};
  }
  std::vector<failure> reasons;
  package_directory seen = out;
  int read_error = 0;
  while (const dirent* entry = next_entry(stream.get(), read_error)) {
    examine_entry(seen, ::dirfd(stream.get()), entry->d_name, out, reasons);
  }
  if (read_error != 0) {
    reasons.push_back(directory_read_failure(out.dir, read_error));
  }
  // Only a listing without other reasons gets this line: a setup that is a plain file, or a failed
  // read, has already been explained.
  if (!out.has_setup && !out.has_flash_image && reasons.empty()) {
    reasons.push_back(failure_of(shown_path(out.dir) + " holds neither " + SETUP_NAME + "/ nor " +
                                 FLASH_IMAGE_NAME));
  }
  return reasons;
}

}  // namespace fwdecrypt
