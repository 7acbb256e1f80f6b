#include "host/key_store_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decrypt/key_store.h"
#include "host/interruption.h"
#include "host/temporary_name.h"
#include "system/full_io.h"
#include "system/shown_path.h"
#include "system/system_failure.h"
#include "system/unique_fd.h"

namespace fwdecrypt {
namespace {

int sync_directory(const std::string& directory) {
  unique_fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    report_system_failure(stderr, "Sync directory fail", directory.c_str());
    return -1;
  }
  return 0;
}

// Fills the temporary file; returns the failed action, or nullptr.
const char* fill_temporary(int fd, const position_tables& tables) {
  if (::fchmod(fd, 0600) != 0) return "Chmod key store fail";
  if (write_full(fd, tables.key.data(), tables.key.size()) != 0 ||
      write_full(fd, tables.iv.data(), tables.iv.size()) != 0) {
    return "Write key store fail";
  }
  if (::fsync(fd) != 0) return "Sync key store fail";
  return nullptr;
}

}  // namespace

int write_key_store(const char* path, const position_tables& tables) {
  // A key store may replace an older one, never a device node or a directory.
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    std::string problem =
        S_ISLNK(st.st_mode) ? key_store_link_problem(path)
                            : "Key store " + shown_path(path) + " exists and is not a regular file";
    std::fprintf(stderr, "%s\n", problem.c_str());
    return -1;
  }
  // Failures name the key store asked for: the temporary is gone, or was never made, by the
  // time the message is read.
  std::string temporary = temporary_template_beside(path);
  unique_fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    report_system_failure(stderr, "Create temporary key store fail", path);
    return -1;
  }
  const char* failed = fill_temporary(fd.get(), tables);
  fd.reset();
  if (failed != nullptr) report_system_failure(stderr, failed, path);
  // An interrupted run takes its temporary away silently: its signal ends it next.
  bool keep = failed == nullptr && !interrupted();
  if (keep && ::rename(temporary.c_str(), path) != 0) {
    report_system_failure(stderr, "Rename key store fail", path);
    keep = false;
  }
  if (!keep) {
    ::unlink(temporary.c_str());
    return -1;
  }
  return sync_directory(directory_of(path));
}

}  // namespace fwdecrypt
