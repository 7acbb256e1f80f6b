// SPDX-License-Identifier: Apache-2.0
#include "host/package_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "decrypt/device_lines.h"
#include "decrypt/final_block.h"
#include "decrypt/tree_walker.h"
#include "host/device_limits.h"
#include "host/directory_flush.h"
#include "host/exclusive_rename.h"
#include "host/extended_attributes.h"
#include "host/interruption.h"
#include "host/package_report.h"
#include "host/seen_file.h"
#include "host/source_check.h"
#include "host/stream_cipher.h"
#include "host/temporary_name.h"
#include "host/tree_removal.h"
#include "system/directory_stream.h"
#include "system/failure.h"
#include "system/file_id.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Why the device fails a file, for its verdict: the crypto library's reason, or the line's.
std::string verdict_reason(const failure& why) {
  if (why.cause != failure::kind::crypto) return failure_text(why);
  return why.detail.empty() ? why.action : why.detail;
}

// What archivers compare: the file open for reading is still the one the walk saw, and has not
// been written to or grown since.
bool same_file(const struct stat& a, const struct stat& b) {
  return file_id::of(a) == file_id::of(b) && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A set-user-ID or set-group-ID bit runs a program as its owner or group, so it is kept only
// where the copy has that owner or group too, as cp and tar keep it. Run as root, the copy is
// root's: another user's set-user-ID program must not become a set-user-ID root one.
mode_t kept_mode(const struct stat& source, const struct stat& copy) {
  mode_t mode = source.st_mode & 07777;
  if (copy.st_uid != source.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (copy.st_gid != source.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// Modes, extended attributes (the ACLs among them, after the mode) and timestamps go on
// last: a read-only directory must still take its entries. source_fd is the source at
// source_path, as st; fd the copy at path, whose bytes are the source's encrypted or
// decrypted where rewritten says so.
[[nodiscard]] std::optional<failure> keep_attributes(int source_fd, const std::string& source_path,
                                                     const struct stat& st, int fd,
                                                     const std::string& path, bool rewritten) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  struct stat copy;
  attributes_copy copied = attributes_copy::set_failed;
  if (::fstat(fd, &copy) == 0 && ::fchmod(fd, kept_mode(st, copy)) == 0) {
    copied = copy_extended_attributes(source_fd, st, fd, copy, rewritten);
  }
  if (copied == attributes_copy::read_failed) {
    return call_failure("Read attributes fail", source_path);
  }
  if (copied != attributes_copy::done || ::futimens(fd, times) != 0) {
    return call_failure("Set attributes fail", path);
  }
  return std::nullopt;
}

// Opens the directory at relative (names joined by '/', ending in one) below root_fd one name
// at a time, so that no path handed to the kernel grows with the tree's depth.
unique_fd open_below(int root_fd, const std::string& relative) {
  unique_fd dir(::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::string::size_type start = 0, slash;
       dir.valid() && (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string name = relative.substr(start, slash - start);
    dir =
        unique_fd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

// The files the device decrypts, each with the first of its paths the device meets (the
// setup tree's outside the plaintext entries, then the flash image): a further path to one of
// them inside a plaintext entry shows what the device leaves in the file, decrypted by the
// rules of that first path.
class device_reached_files : public tree_visitor {
 public:
  std::map<file_id, std::string> files;
  void file(int, const char*, const std::string& path, const struct stat& st) override {
    files.emplace(file_id::of(st), path);
  }
  void flash_image(const std::string& path) override { files.emplace(flash_id, path); }
  // A listing cut short may hide the first path of a file: the first such failure.
  void unreadable_directory(const std::string& path, int error) override {
    if (!unread) unread = directory_read_failure(path, error);
  }
  file_id flash_id;
  std::optional<failure> unread;
};

// Writes the copy of the package below the temporary root, as the device's walk meets the
// source's entries. Messages name the paths the entries will have under out, where the user
// looks for them, rather than in the temporary, which is gone by the time they are read; the
// device's own messages name the source's paths, as the device would.
class package_writer : public tree_visitor {
 public:
  package_writer(const key_material& key, int root_fd, const package_directory& src,
                 const std::string& out, package_direction direction, package_report& report)
      : key_(key),
        root_fd_(root_fd),
        src_(src),
        out_(out),
        direction_(direction),
        report_(report),
        lines_(report.device_lines()) {
    current_.path = out;
    buffers_.progress = report.progress;
    struct stat root;
    if (::fstat(root_fd, &root) == 0) root_id_ = file_id::of(root);
  }

  bool failed() { return stopping(); }
  const build_summary& summary() const { return summary_; }

  void file(int dir_fd, const char* name, const std::string& path, const struct stat& st) override {
    if (!inside_plaintext_entry()) {
      return write_file(dir_fd, name, path, st,
                        {.transform = true, .device_sees = true, .device_path = &path});
    }
    const std::string* device_path = decrypting() ? device_decrypts(st) : nullptr;
    write_file(dir_fd, name, path, st,
               {.transform = device_path != nullptr, .device_path = device_path});
  }

  // The flash image lies at the package's top level, beside the setup tree. A package holds
  // it as a file of its own: its trailer makes it unlike any other path to the same file.
  // Decrypting, a second path to a file the device has met in the tree is what the device
  // makes of it.
  void flash_image(const std::string& path) override {
    write_file(AT_FDCWD, path.c_str(), path, src_.flash_image_status,
               {.transform = true,
                .device_sees = true,
                .trailer = flash_trailer_size(src_.layout),
                .own_name = FLASH_IMAGE_NAME,
                .device_path = &path});
  }

  // The package being written may lie inside the source by another path than the one
  // checked before (a bind mount): the walk would copy it into itself without end.
  bool enters(const std::string& path, const struct stat& st) override {
    if (file_id::of(st) != root_id_) return true;
    fail(written_into_source_problem(out_, src_.dir, path));
    return false;
  }

  // Only the directory being written is open: the source's walk already holds one descriptor
  // per level, and a tree as deep as it can walk must fit the same limit. Its parent is
  // opened again by ".." on the way back, and must be the directory left. A directory that
  // could not be made still takes its place on the stack, so that every leave matches its
  // enter; the package is failed and nothing more is written.
  void enter_directory(int, const std::string& path, const struct stat&) override {
    std::string name = base_name(path);
    std::string out_path = top().path + "/" + name;
    struct stat parent {};
    if (!stopping() && ::fstat(top_fd(), &parent) != 0) fail("Stat fail", top().path);
    unique_fd fd = stopping() ? unique_fd() : make_directory(name, out_path);
    levels_.push_back({top().path.size(), top().relative.size(), file_id::of(parent)});
    current_.path = std::move(out_path);
    current_.relative += name + "/";
    current_fd_ = std::move(fd);
  }

  void leave_directory(int dir_fd, const std::string& path, const struct stat& st) override {
    if (!stopping()) {
      if (std::optional<failure> why =
              keep_attributes(dir_fd, path, st, top_fd(), top().path, false)) {
        fail(*why);
      }
    }
    level left = levels_.back();
    levels_.pop_back();
    std::string left_path = current_.path;
    current_.path.resize(left.path_size);
    current_.relative.resize(left.relative_size);
    current_fd_ =
        levels_.empty() || stopping() ? unique_fd() : reopen_parent(left.parent, left_path);
  }

  void symbolic_link(int dir_fd, const char* name, const std::string& path) override {
    if (stopping()) return;
    if (decrypting() && !inside_plaintext_entry()) lines_(skipped_link(path));
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail("Stat fail", path);
    copy_link(dir_fd, name, path, st);
  }

  // A package holds no special file; the device skips any it meets, and so does decrypt,
  // saying so even where the device would not look.
  void special_file(int, const char*, const std::string& path) override {
    if (decrypting()) return lines_(skipped_special_file(path));
    fail(special_file_problem(path, "a special file"));
  }
  void unopenable_directory(const std::string& path) override { fail("Open directory fail", path); }
  void unreadable_directory(const std::string& path, int error) override {
    fail(directory_read_failure(path, error));
  }
  void unexaminable_entry(const std::string& path) override { fail("Stat fail", path); }

 private:
  // The output directory being written.
  struct directory {
    std::string path;      // for messages
    std::string relative;  // below the root, for hard links
  };

  // A level entered: what the paths were before it, and the directory it was made in.
  struct level {
    std::size_t path_size;
    std::size_t relative_size;
    file_id parent;
  };

  // How one file is written.
  struct file_plan {
    bool transform = false;    // encrypted or decrypted, or else copied as it is
    bool device_sees = false;  // the device's walk meets this path (outside the plaintext entries)
    off_t trailer = 0;         // the flash image's trailer: kept by encrypt, dropped by decrypt
    // Under this name, of its own (but for decrypt's further paths).
    const char* own_name = nullptr;
    // decrypt: the path whose trailer rule the device applies.
    const std::string* device_path = nullptr;
  };

  // What became of a file already written, for its further paths.
  struct written_file {
    std::string relative;     // its first path below the root
    bool device_failed;       // decrypt: the device would fail it; it was copied as it was
    bool device_met = false;  // the device's walk has met one of its paths
  };

  const directory& top() const { return current_; }
  int top_fd() const { return levels_.empty() ? root_fd_ : current_fd_.get(); }

  // The directory above the one just left (at left_path), open as current_fd_; fails the
  // package unless it is the one that directory was made in (something moved the tree being
  // written).
  unique_fd reopen_parent(const file_id& parent, const std::string& left_path) {
    unique_fd fd(::openat(current_fd_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
      fail("Open directory fail", top().path);
      return unique_fd();
    }
    if (file_id::of(st) != parent) {
      report_.failed(left_path, shown_path(left_path) + " was moved while it was written");
      failed_ = true;
      return unique_fd();
    }
    return fd;
  }
  bool decrypting() const { return direction_ == package_direction::decrypt; }

  // Once the package has failed, or the run is interrupted, nothing more is written, and a
  // consequence of the first failure is not reported as a failure of its own.
  bool stopping() {
    if (interrupted()) failed_ = true;
    return failed_;
  }

  void fail(const char* action, const std::string& path) { fail(call_failure(action, path)); }
  // A run that is interrupted ends by its signal: what stopped its last step is not told.
  void fail(const failure& why) {
    if (!interrupted()) report_.failed(why);
    failed_ = true;
  }

  // The path by which the device decrypts a file met inside a plaintext entry, or nullptr.
  const std::string* device_decrypts(const struct stat& st) {
    if (st.st_nlink < 2) return nullptr;
    if (!reached_) {
      reached_.emplace();
      reached_->flash_id = file_id::of(src_.flash_image_status);
      walk_package(src_, *reached_);
      if (reached_->unread) fail(*reached_->unread);
    }
    if (reached_->unread) return nullptr;
    auto found = reached_->files.find(file_id::of(st));
    return found != reached_->files.end() ? &found->second : nullptr;
  }

  // Creates name in the current output directory and opens it, or fails the package.
  unique_fd make_directory(const std::string& name, const std::string& out_path) {
    if (::mkdirat(top_fd(), name.c_str(), 0700) != 0) {
      fail("Create directory fail", out_path);
      return unique_fd();
    }
    unique_fd fd(::openat(top_fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) fail("Open directory fail", out_path);
    return fd;
  }

  // Writes the file as the plan says. A file of the tree must still be as the walk saw it as
  // seen; the flash image, examined before the tree was walked, the same file as then, taken
  // as it is now.
  void write_file(int dir_fd, const char* name, const std::string& path, const struct stat& seen,
                  const file_plan& plan) {
    bool own_file = plan.own_name != nullptr;
    const char* out_name = own_file ? plan.own_name : name;
    bool may_link = !own_file || decrypting();
    if (stopping() || (may_link && link_if_seen(dir_fd, name, path, out_name, seen, plan))) {
      return;
    }
    std::string out_path = top().path + "/" + out_name;
    unique_fd in;
    struct stat now;
    if (std::optional<failure> why = open_seen_file(dir_fd, name, path, seen, in, now)) {
      return fail(*why);
    }
    struct stat st = own_file ? now : seen;
    if ((!own_file && !still_as(now, path, seen)) ||
        (!decrypting() && !fits_device(path, st, plan.transform, plan.trailer))) {
      return;
    }
    bool device_failed = false;
    device_reason_.clear();
    unique_fd out(
        ::openat(top_fd(), out_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return fail("Create file fail", out_path);
    int written = !plan.transform ? copy_whole(in.get(), path, out.get(), out_path, st)
                  : decrypting()
                      ? decrypt_file(in.get(), path, out.get(), out_path, st, plan, device_failed)
                      : encrypt_file(in.get(), path, out.get(), out_path, st, plan.trailer);
    if (written != 0 || !unchanged(in.get(), path, st)) {
      failed_ = true;
      return;
    }
    if (std::optional<failure> why = keep_attributes(in.get(), path, st, out.get(), out_path,
                                                     plan.transform && !device_failed)) {
      return fail(*why);
    }
    report_.progress.file();
    report_.verdict({.path = path,
                     .role = own_file           ? file_role::flash_image
                             : plan.device_sees ? file_role::encrypted
                                                : file_role::plaintext,
                     .size = st.st_size,
                     .fails = device_failed,
                     .reason = device_reason_,
                     .rewritten = plan.transform && !device_failed});
    if (!own_file) {
      seen_[{file_id::of(st), plan.transform}] = {top().relative + out_name, device_failed,
                                                  plan.device_sees};
    }
  }

  // Returns 0, or -1 with the package failed.
  [[nodiscard]] int copy_whole(int in_fd, const std::string& path, int out_fd,
                               const std::string& out_path, const struct stat& st) {
    return streamed(copy_stream(in_fd, path, out_fd, out_path, st.st_size, buffers_));
  }

  [[nodiscard]] int streamed(const std::optional<failure>& why) {
    if (!why) return 0;
    fail(*why);
    return -1;
  }

  // All but the trailer encrypted, the trailer as it is.
  [[nodiscard]] int encrypt_file(int in_fd, const std::string& path, int out_fd,
                                 const std::string& out_path, const struct stat& st,
                                 off_t trailer) {
    off_t encrypted = st.st_size - trailer;
    if (streamed(encrypt_stream(in_fd, path, out_fd, out_path, encrypted, key_, buffers_)) != 0 ||
        streamed(copy_stream(in_fd, path, out_fd, out_path, trailer, buffers_)) != 0) {
      return -1;
    }
    ++summary_.files;
    summary_.bytes += encrypted;
    return 0;
  }

  // Decrypted as the device would, or, where the device would fail, copied as it is after
  // the device's messages; the trailer is left behind, as the device cuts it off.
  [[nodiscard]] int decrypt_file(int in_fd, const std::string& path, int out_fd,
                                 const std::string& out_path, const struct stat& st,
                                 const file_plan& plan, bool& device_failed) {
    off_t length = 0;
    verdict judged = device_verdict(in_fd, *plan.device_path, st.st_size, plan.device_sees, length);
    if (judged == verdict::unjudged) return -1;
    device_failed = judged == verdict::fails;
    if (device_failed) {
      ++summary_.device_failures;
      if (plan.device_sees) device_failure(path);
      return copy_whole(in_fd, path, out_fd, out_path, st);
    }
    off_t plaintext = 0;
    if (streamed(decrypt_stream(in_fd, path, out_fd, out_path, length, key_, buffers_,
                                plaintext)) != 0) {
      return -1;
    }
    ++summary_.files;
    summary_.bytes += plaintext;
    return 0;
  }

  enum class verdict { passes, fails, unjudged };

  // The device's verdict, and its messages where it would meet the file (its walk does not
  // look inside the plaintext entries). An empty file fails where the device maps it, and so
  // does one of 2 GiB or more. A read that fails here, or a cipher this machine cannot set
  // up, is no verdict of the device's: the package fails, its reason on standard error.
  [[nodiscard]] verdict device_verdict(int fd, const std::string& path, off_t size,
                                       bool device_sees, off_t& length) {
    // A 32-bit device cannot map it, as verify says.
    if (file_size_problem(size)) {
      device_reason_ = "too large to map";
      if (device_sees) lines_(device_line_of(failure_of("Mmap file fail", path, device_reason_)));
      return verdict::fails;
    }
    int final_plaintext = 0;
    std::optional<failure> why =
        judge_ciphertext(fd, src_.layout, path, size, key_, length, final_plaintext);
    if (why && !is_verdict(*why)) {
      if (why->cause == failure::kind::crypto) {
        report_.failed(path, why->action + " " + shown_path(path));
      }
      fail(*why);
      return verdict::unjudged;
    }
    if (why) device_reason_ = verdict_reason(*why);
    if (why && device_sees) {
      for (const device_line& line : failed_verdict_lines(*why)) lines_(line);
    }
    return why ? verdict::fails : verdict::passes;
  }

  // The device's last line for a file it fails; a flash image gets the reason the device
  // leaves unsaid.
  void device_failure(const std::string& path) {
    lines_(decrypt_fail_line(path));
    if (path != src_.layout.flash_image) return;
    off_t size = src_.flash_image_status.st_size;
    std::optional<failure> too_short = flash_trailer_problem(src_.layout, size);
    std::optional<failure> other = flash_made_for_other_kind(src_.layout, size);
    if (too_short) {
      report_.remark(path, shown_path(path) + " " + failure_text(*too_short));
    } else if (other) {
      report_.remark(path, shown_path(path) + ": " + failure_text(*other));
    }
  }

  // Whether the file open as fd is still what the walk saw as st, once it has been read.
  [[nodiscard]] bool unchanged(int fd, const std::string& path, const struct stat& st) {
    struct stat now;
    if (::fstat(fd, &now) != 0) {
      fail("Stat fail", path);
      return false;
    }
    return still_as(now, path, st);
  }

  // Whether now, the status of the file at path, is still what the walk saw as st: a file
  // written to while it is read would go into the package half old, half new, or cut at its
  // first size.
  [[nodiscard]] bool still_as(const struct stat& now, const std::string& path,
                              const struct stat& st) {
    if (same_file(now, st)) return true;
    report_.failed(path, shown_path(path) + " changed while it was read");
    failed_ = true;
    return false;
  }

  // The source was checked before the build began, but a file may have grown since: the
  // limits hold for what is written, counted as the check counts them.
  [[nodiscard]] bool fits_device(const std::string& path, const struct stat& st, bool encrypt,
                                 off_t kept) {
    std::optional<failure> problem = sizes_.add_file(path, st.st_size, encrypt, kept);
    if (!problem) problem = sizes_.package_problem(src_.dir);
    if (!problem) return true;
    fail(*problem);
    return false;
  }

  // A second path to a file already written becomes a hard link to it, made from the
  // directory of the first: the path from the root may be longer than the kernel takes.
  bool link_if_seen(int dir_fd, const char* name, const std::string& path, const char* out_name,
                    const struct stat& st, const file_plan& plan) {
    auto first = seen_.find({file_id::of(st), plan.transform});
    if (first == seen_.end()) return false;
    if (decrypting() && plan.device_sees) tell_as_device(dir_fd, name, path, st, first->second);
    const std::string& relative = first->second.relative;
    std::string::size_type slash = relative.rfind('/') + 1;
    unique_fd dir = open_below(root_fd_, relative.substr(0, slash));
    if (!dir.valid() || ::linkat(dir.get(), relative.c_str() + slash, top_fd(), out_name, 0) != 0) {
      fail("Link fail", top().path + "/" + out_name);
    }
    return true;
  }

  // What the device says at a further path to a file: it knows a file it has decrypted, and
  // fails one it failed again, with the same messages.
  void tell_as_device(int dir_fd, const char* name, const std::string& path,
                      const struct stat& seen, written_file& file) {
    if (!file.device_failed) {
      if (file.device_met) lines_(already_decrypted_line(path));
    } else {
      unique_fd in;
      struct stat st;
      off_t length = 0;
      if (std::optional<failure> why = open_seen_file(dir_fd, name, path, seen, in, st)) {
        return fail(*why);
      }
      // The verdict is known from the first path; its messages are what the device repeats.
      if (device_verdict(in.get(), path, st.st_size, true, length) == verdict::unjudged) return;
      device_failure(path);
    }
    file.device_met = true;
  }

  // A link's size is its target's length on most file systems, but not on all (under /proc it
  // is 0): a target that fills the buffer may have been cut, and is read again into a larger.
  void copy_link(int dir_fd, const char* name, const std::string& path, const struct stat& st) {
    std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
    ssize_t n;
    while ((n = ::readlinkat(dir_fd, name, target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(n) >= target.size()) {
      target.resize(target.size() * 2);
    }
    if (n < 0) return fail("Read link fail", path);
    target[static_cast<std::size_t>(n)] = '\0';
    std::string out_path = top().path + "/" + name;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::symlinkat(target.data(), top_fd(), name) != 0 ||
        ::utimensat(top_fd(), name, times, AT_SYMLINK_NOFOLLOW) != 0) {
      fail("Create link fail", out_path);
    }
  }

  const key_material& key_;
  int root_fd_;
  file_id root_id_;
  const package_directory& src_;
  const std::string& out_;
  package_direction direction_;
  package_report& report_;
  line_sink lines_;            // decrypt: the device's lines, as the walk meets them
  std::string device_reason_;  // decrypt: why the device fails the file being written
  package_size_tally sizes_;   // as written so far, a file with several paths once
  directory current_;
  unique_fd current_fd_;       // the output directory being written, below the root
  std::vector<level> levels_;  // one for each directory entered below the root
  std::map<std::pair<file_id, bool>, written_file> seen_;  // by whether transformed
  std::optional<device_reached_files> reached_;            // found once it is needed
  stream_buffers buffers_;
  bool failed_ = false;
  build_summary summary_;
};

// A directory beside out, under a name of its own. A failure names out: the temporary's name
// was never made.
std::string make_temporary_beside(const std::string& out, package_report& report) {
  std::string name = temporary_template_beside(out);
  if (::mkdtemp(name.data()) == nullptr) {
    report.failed(call_failure("Create directory fail", out));
    return "";
  }
  return name;
}

// The root takes the source's attributes as they were before its first listing, which
// touches its access time; its extended attributes from the source's root, which must be the
// directory examined.
[[nodiscard]] int write_package(const package_directory& src, package_writer& writer, int root_fd,
                                const std::string& out, package_report& report) {
  walk_package(src, writer, plaintext_entries::walked);
  if (writer.failed()) return -1;
  unique_fd source(::open(src.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat now;
  if (!source.valid() || ::fstat(source.get(), &now) != 0) {
    report.failed(call_failure("Open directory fail", src.dir));
    return -1;
  }
  if (file_id::of(now) != file_id::of(src.dir_status)) {
    report.failed(src.dir, shown_path(src.dir) + " changed while it was read");
    return -1;
  }
  std::optional<failure> why =
      keep_attributes(source.get(), src.dir, src.dir_status, root_fd, out, false);
  if (why) report.failed(*why);
  return why ? -1 : 0;
}

// The package reaches the disk before it takes its name: after a power loss, an OUT whose
// summary was printed holds every file whole. One syncfs of the output's file system writes
// back all of it, the directories included, in one journal commit, where an fsync of each
// file and directory costs a commit each: many small files cost far less that way, a large
// one about the same (docs/benchmarks.md has the figures).
[[nodiscard]] int flush_package(int root_fd, const std::string& out, package_report& report) {
  if (::syncfs(root_fd) != 0) {
    report.failed(call_failure("Sync file system fail", out));
    return -1;
  }
  return 0;
}

}  // namespace

namespace {

[[nodiscard]] bool build_into(const std::string& temporary, const package_directory& src,
                              const std::string& out, const key_material& key,
                              package_direction direction, package_report& report,
                              build_summary& summary) {
  unique_fd root(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) report.failed(call_failure("Open directory fail", temporary));
  package_writer writer(key, root.get(), src, out, direction, report);
  if (!root.valid() || write_package(src, writer, root.get(), out, report) != 0 ||
      flush_package(root.get(), out, report) != 0) {
    return false;
  }
  summary = writer.summary();
  return true;
}

[[nodiscard]] int publish(const std::string& temporary, const std::string& out,
                          package_report& report) {
  if (interrupted()) {
    discard_package(temporary, report);
    return -1;
  }
  // Never over something that appeared meanwhile.
  int placeholder_error = 0;
  if (rename_directory_exclusively(temporary.c_str(), out.c_str(), placeholder_error) != 0) {
    report.failed(call_failure("Rename fail", out));
    if (placeholder_error != 0) {
      report.failed(call_failure(placeholder_error, "Remove directory fail", out));
    }
    discard_package(temporary, report);
    return -1;
  }
  // Makes the rename itself durable.
  if (std::optional<failure> unflushed = flush_directory_of(out)) {
    report.failed(*unflushed);
    discard_package(out, report);
    return -1;
  }
  return 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Memory that runs out anywhere takes the temporary away too, and then ends the run.
std::optional<std::string> build_package(const package_directory& src, const std::string& out,
                                         const key_material& key, package_direction direction,
                                         package_report& report, build_summary& summary) {
  std::string temporary = make_temporary_beside(out, report);
  if (temporary.empty()) return std::nullopt;
  try {
    if (build_into(temporary, src, out, key, direction, report, summary)) return temporary;
  } catch (const std::bad_alloc&) {
    discard_package(temporary, report);
    throw;
  }
  discard_package(temporary, report);
  return std::nullopt;
}

// The temporary is gone once it has been renamed: what is left then is OUT, made by this run.
int publish_package(const std::string& temporary, const std::string& out, package_report& report) {
  try {
    return publish(temporary, out, report);
  } catch (const std::bad_alloc&) {
    discard_package(exists(temporary) ? temporary : out, report);
    throw;
  }
}

// What cannot be removed stays behind (an append-only directory refuses it), named: the
// build has already failed, and says why first.
void discard_package(const std::string& path, package_report& report) {
  if (remove_tree_at(AT_FDCWD, path.c_str()) != 0) {
    report.failed(call_failure("Remove directory fail", path));
  }
}

}  // namespace fwdecrypt
