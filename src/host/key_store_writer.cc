// SPDX-License-Identifier: Apache-2.0
#include "host/key_store_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "host/directory_flush.h"
#include "host/interruption.h"
#include "host/key_store_check.h"
#include "host/temporary_name.h"
#include "system/full_io.h"
#include "system/shown_path.h"
#include "system/unique_fd.h"

namespace fwdecrypt {

int open_unnamed_file(int directory_fd) {
  return ::openat(directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

int link_unnamed_file(int fd, int directory_fd, const char* name) {
  std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, by_descriptor.c_str(), directory_fd, name, AT_SYMLINK_FOLLOW);
}

namespace {

// A fresh random name is taken by another file only by chance; that many in a row mean
// something else is wrong.
constexpr int NAME_ATTEMPTS = 100;

// One key store's writing. Every name is made through its directory, opened once, so that the
// link, the rename and the flush reach the directory the file was made in. Every line names
// path as asked for: a temporary has no name, or has lost it, by the time it is read.
class key_store_writing {
 public:
  key_store_writing(const char* path, const key_store_calls& calls)
      : path_(path), directory_(directory_of(path)), name_(name_of(path)), calls_(calls) {}
  // Memory that runs out midway (std::bad_alloc goes on up to the command) must not leave a
  // temporary behind: it goes here, untold, since nothing may be allocated for the words.
  ~key_store_writing() {
    if (!temporary_.empty())
      static_cast<void>(::unlinkat(directory_fd_.get(), temporary_.c_str(), 0));
  }
  key_store_writing(const key_store_writing&) = delete;
  key_store_writing& operator=(const key_store_writing&) = delete;

  // What is refused before anything is written.
  std::vector<failure> refusals() {
    told_ = replaceable_key_store(path_, replacing_);
    if (told_.empty()) static_cast<void>(opened_directory());
    return told_;
  }

  std::vector<failure> write(const position_tables& tables) {
    if (!refusals().empty()) return told_;
    bool placed = written(tables, true);
    if (!placed && no_unnamed_files_) placed = written(tables, false);
    // In place, any older key store gone: a failure now cannot take that back, and says so.
    std::optional<failure> unflushed;
    if (placed) unflushed = flush_directory(directory_fd_.get(), directory_, calls_.flush);
    if (unflushed) {
      told_.push_back(*unflushed);
      told_.push_back(
          failure_of(shown_path(path_) + " is the new key store; it may not survive a power loss"));
    }
    return told_;
  }

 private:
  bool failed(std::string_view action) {
    told_.push_back(call_failure(action, path_));
    return false;
  }

  bool opened_directory() {
    directory_fd_ = unique_fd(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory_fd_.valid() || failed("Create temporary key store fail");
  }

  // The key store is filled and flushed before it has its name, unnamed where the directory
  // allows: nothing ending the run meanwhile leaves a copy of it. An interrupted run stops
  // silently, its signal ends it next.
  bool written(const position_tables& tables, bool unnamed) {
    unique_fd fd = unnamed ? open_unnamed() : open_under_temporary_name();
    if (fd.valid() && filled(fd.get(), tables) && !interrupted() && (!unnamed || named(fd.get())) &&
        (temporary_.empty() || renamed_over())) {
      return true;
    }
    remove_temporary();
    return false;
  }

  unique_fd open_under_temporary_name() {
    int fd = -1;
    static_cast<void>(took_temporary_name(fd, false));  // fd tells
    return unique_fd(fd);
  }

  unique_fd open_unnamed() {
    unique_fd fd(calls_.open_unnamed(directory_fd_.get()));
    no_unnamed_files_ = !fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR);
    if (!fd.valid() && !no_unnamed_files_) failed("Create temporary key store fail");
    return fd;
  }

  // Gives the file a fresh temporary name: links the unnamed file fd there, or else creates
  // a file there into fd. A name that is taken (EEXIST) is no failure: another is tried.
  bool took_temporary_name(int& fd, bool unnamed) {
    int directory = directory_fd_.get();
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
      std::string name;
      if (std::optional<failure> no_random_bytes = random_temporary_name(name)) {
        no_random_bytes->path = path_;
        told_.push_back(*no_random_bytes);
        return false;
      }
      bool took = unnamed ? calls_.link_unnamed(fd, directory, name.c_str()) == 0
                          : (fd = ::openat(directory, name.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) >= 0;
      if (took) {
        temporary_.swap(name);  // allocates nothing: the file is there now
        return true;
      }
      if (errno != EEXIST) break;
    }
    return unnamed ? link_failed() : failed("Create temporary key store fail");
  }

  bool filled(int fd, const position_tables& tables) {
    if (::fchmod(fd, 0600) != 0) return failed("Chmod key store fail");
    if (write_full(fd, tables.key.data(), tables.key.size()) != 0 ||
        write_full(fd, tables.iv.data(), tables.iv.size()) != 0) {
      return failed("Write key store fail");
    }
    return calls_.flush(fd) == 0 || failed("Sync key store fail");
  }

  // A link that fails for want of /proc leaves the way through a temporary's name.
  bool link_failed() {
    no_unnamed_files_ = errno == ENOENT;
    if (!no_unnamed_files_) failed("Link key store fail");
    return false;
  }

  // Links the unnamed file at path, or under a temporary name when an older key store is to
  // be renamed over. It is flushed again once it has a name: a file system may skip the flush
  // of a file with no link at all (btrfs does), and the directory's flush would then write a
  // name for an empty file.
  bool named(int fd) {
    bool linked = replacing_ ? took_temporary_name(fd, true)
                             : calls_.link_unnamed(fd, directory_fd_.get(), name_.c_str()) == 0 ||
                                   link_failed();
    if (!linked) return false;
    if (calls_.flush(fd) == 0) return true;
    failed("Sync key store fail");
    if (!replacing_) remove_unflushed(fd);
    return false;
  }

  // Taken away again, provided the name still holds the file linked there: another file that
  // has taken the name is someone else's, and stays.
  void remove_unflushed(int fd) {
    struct stat linked;
    struct stat at_name;
    int directory = directory_fd_.get();
    if (::fstat(fd, &linked) != 0 ||
        ::fstatat(directory, name_.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0) {
      failed("Remove key store fail");
    } else if (linked.st_dev != at_name.st_dev || linked.st_ino != at_name.st_ino) {
      told_.push_back(failure_of("Remove key store fail", path_,
                                 "another file has its name now, left as it is"));
    } else if (::unlinkat(directory, name_.c_str(), 0) != 0) {
      failed("Remove key store fail");
    }
  }

  // The older key store gives way in one rename. Until then the new one has its temporary
  // name, which only a kill in that moment leaves behind.
  bool renamed_over() {
    int directory = directory_fd_.get();
    if (interrupted()) return false;
    if (::renameat(directory, temporary_.c_str(), directory, name_.c_str()) != 0) {
      return failed("Rename key store fail");
    }
    temporary_.clear();
    return true;
  }

  // A temporary that cannot be taken away (an append-only directory refuses it) holds a whole
  // key store: it is named, so that it is not found by chance later.
  void remove_temporary() {
    if (!temporary_.empty() && ::unlinkat(directory_fd_.get(), temporary_.c_str(), 0) != 0) {
      int error = errno;
      std::string shown = (directory_ == "/" ? "" : directory_) + "/" + temporary_;
      told_.push_back(call_failure(error, "Remove temporary key store fail", shown));
    }
    temporary_.clear();
  }

  const char* path_;
  std::string directory_;  // path's directory, named when flushing it fails
  std::string name_;       // path's name in it
  const key_store_calls& calls_;
  unique_fd directory_fd_;
  bool replacing_ = false;         // an older key store is at path
  bool no_unnamed_files_ = false;  // not in this directory, or no /proc: nothing told or left
  std::string temporary_;          // the new key store's name while it has a temporary one
  std::vector<failure> told_;
};

}  // namespace

std::vector<failure> write_key_store(const char* path, const position_tables& tables,
                                     const key_store_calls& calls) {
  return key_store_writing(path, calls).write(tables);
}

std::vector<failure> key_store_destination_problems(const char* path) {
  return key_store_writing(path, key_store_calls{}).refusals();
}

}  // namespace fwdecrypt
