// SPDX-License-Identifier: Apache-2.0
#include "host/progress_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "decrypt/tree_walker.h"
#include "system/file_id.h"
#include "system/full_io.h"

namespace fwdecrypt {
namespace {

constexpr auto QUIET_START = std::chrono::seconds(1);  // a short run stays silent
constexpr auto REDRAW = std::chrono::milliseconds(200);

progress_line* shown = nullptr;

class totals_counter : public tree_visitor {
 public:
  progress_totals totals;
  void file(int, const char*, const std::string&, const struct stat& st) override {
    if (seen_.insert(file_id::of(st)).second) {
      ++totals.files;
      totals.bytes += st.st_size;
    }
  }
  void flash_image(const std::string&) override {}

 private:
  std::set<file_id> seen_;
};

long long mebibytes(off_t bytes) { return static_cast<long long>(bytes >> 20); }

}  // namespace

progress_totals totals_of(const package_directory& package) {
  totals_counter counter;
  walk_package(package, counter, plaintext_entries::walked);
  if (package.has_flash_image) {
    ++counter.totals.files;
    counter.totals.bytes += package.flash_image_status.st_size;
  }
  return counter.totals;
}

progress_line::progress_line(const std::string& label, progress_totals totals, bool with_bytes)
    : label_(label), totals_(totals), with_bytes_(with_bytes) {
  start_ = std::chrono::steady_clock::now();
  next_draw_ = start_ + QUIET_START;
  if (::isatty(STDERR_FILENO) != 0 && shown == nullptr) shown = this;
}

progress_line::~progress_line() { clear(); }

void progress_line::add(std::size_t files, off_t bytes) {
  done_.files = std::min(done_.files + files, totals_.files);
  done_.bytes = std::min(done_.bytes + bytes, totals_.bytes);
  auto now = std::chrono::steady_clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + REDRAW;
  draw();
}

// The line ends with a carriage return: a message the run prints meanwhile starts at the left
// edge, over the line, rather than after it.
void progress_line::draw() {
  char line[160];
  int n = with_bytes_
              ? std::snprintf(line, sizeof line, "\r\033[K%s: files %zu/%zu, %lld/%lld MiB\r",
                              label_.c_str(), done_.files, totals_.files, mebibytes(done_.bytes),
                              mebibytes(totals_.bytes))
              : std::snprintf(line, sizeof line, "\r\033[K%s: files %zu/%zu\r", label_.c_str(),
                              done_.files, totals_.files);
  if (n > 0) {
    static_cast<void>(write_full(STDERR_FILENO, line, std::min<std::size_t>(n, sizeof line - 1)));
  }
  drawn_ = true;
}

void progress_line::clear() {
  if (shown == this) shown = nullptr;
  hide();
}

void progress_line::hide() {
  if (!drawn_) return;
  drawn_ = false;
  static_cast<void>(write_full(STDERR_FILENO, "\r\033[K", 4));
}

void progress_done(std::size_t files, off_t bytes) {
  if (shown != nullptr) shown->add(files, bytes);
}

void end_progress() {
  if (shown != nullptr) shown->clear();
}

void hide_progress() {
  if (shown != nullptr) shown->hide();
}

}  // namespace fwdecrypt
