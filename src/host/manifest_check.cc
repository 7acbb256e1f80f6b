// SPDX-License-Identifier: Apache-2.0
#include "host/manifest_check.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <tuple>

#include "decrypt/final_block.h"
#include "decrypt/tree_walker.h"
#include "host/file_digest.h"
#include "host/seen_file.h"
#include "host/stream_cipher.h"
#include "system/failure.h"
#include "system/file_id.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

// "could not be read (REASON)": the failure in the words a manifest check uses.
std::string unread_text(failure why) {
  // A crypto failure gives only its detail in the brackets; the other causes go through
  // failure_text().
  if (why.cause == failure::kind::crypto) {
    return "could not be read (" + why.detail + ")";
  }
  // The text ends up in a map whose key is the path, so the path is cleared here and not said a
  // second time.
  why.action = "could not be read";
  why.path.clear();
  return failure_text(why);
}

// A link's target; false where it cannot be read. A target that fills the buffer may have
// been cut, and is read again into a larger one.
bool read_link(int dir_fd, const char* name, std::string& target) {
  std::vector<char> buffer(256);
  ssize_t n;
  // A cut target and one that just fits look alike: both return the buffer's size. A target of
  // exactly 256 bytes is therefore read again into 512, where 256 < 512 ends the loop.
  while ((n = ::readlinkat(dir_fd, name, buffer.data(), buffer.size())) >= 0 &&
         static_cast<std::size_t>(n) >= buffer.size()) {
    buffer.resize(buffer.size() * 2);
  }
  if (n < 0) return false;
  // readlinkat() writes no terminating NUL, so the length has to come from n.
  target.assign(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

// Reads every regular file the walk meets into a manifest_reading, and notes every entry. A file
// with several paths is read once for each way it is read.
class manifest_reader : public tree_visitor {
 public:
  // Keeps references to dir and key, which must both outlive the reader. transformed is the form
  // given to files outside the plaintext entries: ciphertext for a package, plaintext for a
  // source.
  manifest_reader(const package_directory& dir, const key_material& key, file_form transformed,
                  const progress_sink& progress)
      : dir_(dir), key_(key), transformed_(transformed) {
    buffers_.progress = progress;
  }

  manifest_reading result;

  void file(int dir_fd, const char* name, const std::string& path, const struct stat& st) override {
    // Noted before the read, so a file that turns out unreadable still has an entry.
    result.entries[relative(path)].mode = st.st_mode;
    read(dir_fd, name, path, st, inside_plaintext_entry() ? file_form::as_is : transformed_, 0);
  }
  // The walk hands over no status here, so the one kept in dir_ serves both as the entry's mode
  // and as the status the opened file is held against. Only this path passes a trailer; file()
  // passes 0.
  void flash_image(const std::string& path) override {
    result.entries[relative(path)].mode = dir_.flash_image_status.st_mode;
    read(AT_FDCWD, path.c_str(), path, dir_.flash_image_status, transformed_,
         flash_trailer_size(dir_.layout));
  }
  void enter_directory(int, const std::string& path, const struct stat& st) override {
    result.entries[relative(path)].mode = st.st_mode;
  }
  void symbolic_link(int dir_fd, const char* name, const std::string& path) override {
    manifest_reading::entry& link = result.entries[relative(path)];
    // No status comes with a link, so its permissions are a constant. entry_difference() compares
    // links by target alone and does not look at them.
    link.mode = S_IFLNK | 0777;
    // On failure the entry stays, with no target. The note in unread makes entry_differences()
    // skip the path, so the missing target is not compared with a real one.
    if (!read_link(dir_fd, name, link.target)) {
      result.unread[relative(path)] = failure_text(call_failure("could not be read"));
    }
  }
  void unopenable_directory(const std::string& path) override {
    // A directory has no line in the manifest. It is still reported, because compare_manifests()
    // collects its paths from unread as well.
    result.unread[relative(path)] = "could not be opened";
  }
  void unexaminable_entry(const std::string& path) override {
    result.unread[relative(path)] = "could not be examined";
  }

 private:
  using read_way = std::tuple<file_id, file_form, off_t>;

  // With dir "/p", "/p/setup/app" becomes "setup/app". The path must go on past the directory's
  // name: for the directory itself substr() would throw.
  std::string relative(const std::string& path) const { return path.substr(dir_.dir.size() + 1); }

  // Leaves exactly one trace of the path: a line in the manifest through record(), or a reason in
  // unread. A failure is not remembered, so another path to the same file tries it again.
  void read(int dir_fd, const char* name, const std::string& path, const struct stat& seen,
            file_form form, off_t trailer) {
    std::string key = relative(path);
    // Form and trailer belong to the key because one file can be linked both inside and outside a
    // plaintext entry, and its digests differ between the two ways of reading.
    read_way way{file_id::of(seen), form, trailer};
    auto known = read_.find(way);
    if (known != read_.end()) return record(key, form, known->second);
    unique_fd fd;
    struct stat now;
    // From here on the size and the link count come from now, filled in at the opening, and not
    // from the status the walk saw earlier.
    if (std::optional<failure> why = open_seen_file(dir_fd, name, path, seen, fd, now)) {
      result.unread[key] = seen_file_reason(*why, "could not be opened");
      return;
    }
    std::optional<failure> too_short = flash_trailer_problem(dir_.layout, now.st_size);
    // The check counts only where a trailer is expected, so a short ordinary file passes. It must
    // come before digest_file(), whose length now.st_size - trailer would be negative for a file
    // shorter than its trailer.
    if (trailer > 0 && too_short) {
      result.unread[key] = failure_text(*too_short);
      return;
    }
    file_digests digests;
    // Two lengths go in: the whole file, and the part before the trailer. A flash image of 5008
    // encrypted bytes and an 8-byte trailer passes 5016 and 5008, so a changed trailer alters the
    // stored digest and leaves the plain one alone.
    std::optional<failure> why = digest_file(fd.get(), path, now.st_size, now.st_size - trailer,
                                             form, key_, buffers_, digests);
    if (why) {
      result.unread[key] = unread_text(*why);
      return;
    }
    // A file with a single link is not remembered, which keeps the map down to the hard-linked
    // ones.
    if (now.st_nlink > 1) read_[way] = digests;
    record(key, form, digests);
  }

  void record(const std::string& path, file_form form, const file_digests& digests) {
    // A file that does not decrypt still gets its line, with a value-initialized plain digest.
    // That digest means nothing by itself: undecryptable marks the path, and difference_at()
    // consults it.
    result.manifest.files[path] = {digests.stored, digests.plain.value_or(sha256_digest{})};
    if (!digests.plain) result.undecryptable[path] = digests.undecryptable;
    if (form != file_form::as_is) result.transformed.insert(path);
  }

  const package_directory& dir_;
  const key_material& key_;
  file_form transformed_;
  stream_buffers buffers_;
  std::map<read_way, file_digests> read_;  // files with several paths
};

manifest_reading read_manifest_of(const package_directory& dir, const key_material& key,
                                  file_form transformed, const progress_sink& progress) {
  manifest_reader reader(dir, key, transformed, progress);
  walk_package(dir, reader, plaintext_entries::walked);
  // The explicit move is needed: a member of a local object is not moved by a plain return, and
  // the maps would be copied.
  return std::move(reader.result);
}

// How path differs between the two readings, or nothing.
std::optional<manifest_difference> difference_at(const std::string& path,
                                                 const manifest_reading& expected,
                                                 const manifest_reading& package) {
  // The order of the tests matters. A file that could not be read has no line in its manifest, so
  // it would pass for missing or unlisted if unread were not looked at first.
  manifest_difference d;
  d.path = path;
  auto unread = package.unread.find(path);
  auto source_unread = expected.unread.find(path);
  auto listed = expected.manifest.files.find(path);
  auto present = package.manifest.files.find(path);
  if (unread != package.unread.end() || source_unread != expected.unread.end()) {
    d.what = manifest_difference::kind::unread;
    // When both sides failed, the package's reason is the one told.
    d.in_source = unread == package.unread.end();
    d.detail = d.in_source ? source_unread->second : unread->second;
    return d;
  }
  // The path must come from one of the two readings. Not unread and not listed then means that the
  // package has it.
  if (listed == expected.manifest.files.end()) {
    d.what = manifest_difference::kind::unlisted;
    return d;
  }
  if (present == package.manifest.files.end()) {
    d.what = manifest_difference::kind::missing;
    return d;
  }
  auto undecryptable = package.undecryptable.find(path);
  if (undecryptable != package.undecryptable.end()) d.detail = undecryptable->second;
  d.stored_differs = listed->second.stored != present->second.stored;
  // A reason in detail is enough by itself: a package file that does not decrypt is reported even
  // if both digests equal the expected ones.
  d.plain_differs = !d.detail.empty() || listed->second.plain != present->second.plain;
  if (!d.stored_differs && !d.plain_differs) return std::nullopt;
  d.decrypted = package.transformed.count(path) != 0;
  return d;
}

// The permission bits compared: set-ID bits are kept only where encrypt keeps the owner.
constexpr mode_t COMPARED_BITS = 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);

std::string mode_text(mode_t mode) {
  char text[8];
  // The mask leaves at most four octal digits, so the text and its NUL fit. 0644 gives "0644" and
  // 04755 gives "4755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// How the entry at path differs from the source's, when both are there; "" when it does not.
std::string entry_difference(const manifest_reading::entry& source,
                             const manifest_reading::entry& package) {
  // Types come first, since modes and targets say nothing across two different types.
  if ((source.mode & S_IFMT) != (package.mode & S_IFMT)) {
    return std::string("it is ") + file_type_name(package.mode) + ", the source's " +
           file_type_name(source.mode);
  }
  if (S_ISLNK(package.mode)) {
    if (source.target == package.target) return "";
    return "it is a symbolic link to " + shown_path(package.target) + ", the source's to " +
           shown_path(source.target);
  }
  // COMPARED_BITS is 01777, so 04755 equals 0755 here while a sticky bit still counts. The text
  // below shows all the bits, the set-ID ones included.
  if ((source.mode & COMPARED_BITS) == (package.mode & COMPARED_BITS)) return "";
  return "its mode is " + mode_text(package.mode) + ", the source's " + mode_text(source.mode);
}

// The differences of directories and links, which no manifest lists, and of types, modes and
// targets. A path that is a regular file on one side only is compare_manifests()'s, unless
// the other side has another type there.
std::vector<manifest_difference> entry_differences(const manifest_reading& source,
                                                   const manifest_reading& package) {
  // The set removes duplicates and sorts by path, the order compare_with_source() needs for its
  // merge.
  std::set<std::string> paths;
  for (const manifest_reading* reading : {&source, &package}) {
    for (const auto& entry : reading->entries) paths.insert(entry.first);
  }
  std::vector<manifest_difference> differences;
  for (const std::string& path : paths) {
    // compare_manifests() already reports these paths as unread.
    if (source.unread.count(path) != 0 || package.unread.count(path) != 0) continue;
    auto theirs = source.entries.find(path);
    auto ours = package.entries.find(path);
    manifest_difference d;
    d.path = path;
    if (theirs == source.entries.end() || ours == package.entries.end()) {
      bool missing = ours == package.entries.end();
      // Only the side that has the entry may be dereferenced; the other iterator is end().
      if (S_ISREG((missing ? theirs : ours)->second.mode)) continue;
      d.what = missing ? manifest_difference::kind::missing : manifest_difference::kind::unlisted;
    } else {
      d.what = manifest_difference::kind::other_kind;
      d.detail = entry_difference(theirs->second, ours->second);
      if (d.detail.empty()) continue;
    }
    differences.push_back(std::move(d));
  }
  return differences;
}

// Opens dir's file at path (relative to it) for reading, following no link at its end.
unique_fd open_in(const package_directory& dir, const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; size_of() then
  // turns away what is not a regular file.
  return unique_fd(
      ::open((dir.dir + "/" + path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The bytes of plaintext the length bytes of ciphertext at fd decrypt to, by their last
// block; -1 where it does not decrypt.
off_t plaintext_size(int fd, const std::string& path, off_t length, const key_material& key) {
  int final_plaintext = 0;
  // The length is tested first, so that there is a whole last block to check.
  if (length < BLOCK_SIZE || check_final_block(fd, path, key, length, final_plaintext)) {
    // The failure is expected here and told as -1, so OpenSSL's error queue is emptied; a later
    // call could otherwise report this error as its own.
    ERR_clear_error();
    return -1;
  }
  // All blocks but the last are full. For 5008 bytes whose last block holds 8 of plaintext this
  // gives 5008 - 16 + 8 = 5000.
  return length - BLOCK_SIZE + final_plaintext;
}

off_t size_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace

manifest_reading manifest_of_package(const package_directory& package, const key_material& key,
                                     const progress_sink& progress) {
  return read_manifest_of(package, key, file_form::ciphertext, progress);
}

manifest_reading manifest_of_source(const package_directory& src, const key_material& key,
                                    const progress_sink& progress) {
  return read_manifest_of(src, key, file_form::plaintext, progress);
}

std::vector<manifest_difference> compare_manifests(const manifest_reading& expected,
                                                   const manifest_reading& package) {
  std::set<std::string> paths;
  for (const manifest_reading* reading : {&expected, &package}) {
    for (const auto& file : reading->manifest.files) paths.insert(file.first);
    // A link or directory that could not be read is in no manifest, so only unread brings in its
    // path. Undecryptable files need no such step, as record() lists them too.
    for (const auto& file : reading->unread) paths.insert(file.first);
  }
  std::vector<manifest_difference> differences;
  for (const std::string& path : paths) {
    if (std::optional<manifest_difference> d = difference_at(path, expected, package)) {
      differences.push_back(std::move(*d));
    }
  }
  return differences;
}

std::vector<manifest_difference> compare_with_source(const manifest_reading& source,
                                                     const manifest_reading& package) {
  std::vector<manifest_difference> by_content = compare_manifests(source, package);
  std::vector<manifest_difference> by_entry = entry_differences(source, package);
  // A file where the other side has another type is told by its type alone.
  std::set<std::string> retyped;
  for (const manifest_difference& d : by_entry) {
    if (d.what == manifest_difference::kind::other_kind) retyped.insert(d.path);
  }
  std::vector<manifest_difference> kept;
  for (manifest_difference& d : by_content) {
    bool unread = d.what == manifest_difference::kind::unread;
    if (unread || retyped.count(d.path) == 0) kept.push_back(std::move(d));
  }
  // Both in path order already: merged, they stay so.
  std::vector<manifest_difference> all;
  all.reserve(kept.size() + by_entry.size());
  // The comparison must match the order of std::set<std::string>, from which both lists were
  // built. The elements are moved, so kept and by_entry are not to be used afterwards.
  std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
             std::make_move_iterator(by_entry.begin()), std::make_move_iterator(by_entry.end()),
             std::back_inserter(all), [](const auto& a, const auto& b) { return a.path < b.path; });
  return all;
}

void locate_differences(const package_directory& package, const package_directory& src,
                        const key_material& key, std::vector<manifest_difference>& differences) {
  stream_buffers buffers;
  for (manifest_difference& d : differences) {
    // Skips what has no two plaintexts to compare, and a file whose stored bytes alone differ,
    // such as a flash image with another trailer.
    if (d.what != manifest_difference::kind::different || !d.plain_differs) continue;
    unique_fd ours = open_in(package, d.path);
    unique_fd theirs = open_in(src, d.path);
    // The package's layout decides the trailer's size for both files.
    off_t trailer = d.path == FLASH_IMAGE_NAME ? flash_trailer_size(package.layout) : 0;
    off_t length = ours.valid() ? size_of(ours.get()) - trailer : -1;
    off_t size = theirs.valid() ? size_of(theirs.get()) - trailer : -1;
    // A failed size_of() stays negative after the subtraction (-1 - 8 = -9), so this one test
    // covers a file that did not open, one that is not regular and one shorter than the trailer.
    if (length < 0 || size < 0) continue;
    file_form form = d.decrypted ? file_form::ciphertext : file_form::as_is;
    d.first_difference =
        first_difference(ours.get(), length, form, theirs.get(), size, key, buffers);
    d.source_plain_size = size;
    d.plain_size = d.decrypted ? plaintext_size(ours.get(), d.path, length, key) : length;
    // A plaintext entry has no ciphertext, so its stored sizes keep their -1.
    if (d.decrypted) {
      d.stored_size = length;
      d.source_stored_size = encrypted_size(size);
    }
  }
}

}  // namespace fwdecrypt
