// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decrypt/key_material.h"
#include "host/package_directory.h"
#include "host/package_manifest.h"
#include "host/progress_sink.h"

namespace fwdecrypt {

// What reading every file of a package, or of its source, gave: the manifest of those that
// could be read whole, and why the others could not. Paths are relative to the directory.
struct manifest_reading {
  // What else of each entry decides what the device is left with: its type, its mode, a
  // link's target. The device skips a link, so it stays as the package carries it.
  struct entry {
    mode_t mode = 0;     // type and permission bits
    std::string target;  // a symbolic link's
  };
  std::map<std::string, entry> entries;  // every directory, file and link, below the package
  package_manifest manifest;
  std::map<std::string, std::string> unread;         // why: "could not be read (...)"
  std::map<std::string, std::string> undecryptable;  // the crypto library's reason
  std::set<std::string> transformed;  // decrypted (a package) or encrypted (a source)
};

// Reads every regular file of the package (the setup tree, the plaintext entries' files
// among them, and the flash image) whole, in bounded chunks, and decrypts each one the
// device decrypts. Symbolic links and special files are not files of a manifest. Writes
// nothing.
[[nodiscard]] manifest_reading manifest_of_package(const package_directory& package,
                                                   const key_material& key,
                                                   const progress_sink& progress = {});

// The manifest encrypt would write of the plaintext package src, made by encrypting each
// file as it reads it.
[[nodiscard]] manifest_reading manifest_of_source(const package_directory& src,
                                                  const key_material& key,
                                                  const progress_sink& progress = {});

// One way the package read differs from what it is checked against.
struct manifest_difference {
  enum class kind {
    missing,     // listed, not in the package
    unlisted,    // in the package, not listed
    unread,      // could not be read: detail says why; in_source when it is the source's
    different,   // its ciphertext or plaintext, or both, differ
    other_kind,  // its type, its permissions or its link's target differ: detail says how
  };
  std::string path;  // relative to the package
  kind what = kind::different;
  bool in_source = false;
  bool stored_differs = false;
  bool plain_differs = false;
  bool decrypted = false;  // the package's file is ciphertext, decrypted for the plaintext
  std::string detail;      // unread: why; different: why it does not decrypt
  std::optional<off_t> first_difference;  // the plaintext's first differing byte, if known
  // Once it is known: the plaintext's bytes in the package (-1: it does not decrypt) and in
  // the source. Where the first difference is the shorter one's end, one is cut short.
  off_t plain_size = -1;
  off_t source_plain_size = -1;
  // For a file decrypted: its ciphertext's bytes, and those encrypt makes of the source's.
  off_t stored_size = -1;
  off_t source_stored_size = -1;
};

// Every path where package differs from expected, in path order.
[[nodiscard]] std::vector<manifest_difference> compare_manifests(const manifest_reading& expected,
                                                                 const manifest_reading& package);

// Every path where package differs from the source it was made of, in path order: what
// compare_manifests() finds, and each directory and link that is missing or not in the source,
// each entry of another type, each mode and each link's target that differ. Set-ID bits are
// left out: encrypt drops them where it cannot keep the owner.
[[nodiscard]] std::vector<manifest_difference> compare_with_source(const manifest_reading& source,
                                                                   const manifest_reading& package);

// Finds, for each difference of plaintext, the first byte where the package's file (decrypted,
// or a plaintext entry's as it is) and the source's differ, by reading both again, and both
// plaintexts' sizes; leaves it unknown where either cannot be read.
void locate_differences(const package_directory& package, const package_directory& src,
                        const key_material& key, std::vector<manifest_difference>& differences);

}  // namespace fwdecrypt
