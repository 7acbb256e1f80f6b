/*
 * Finds the files that decrypting a package in place would also change outside it, through hard
 * links. The constructor's single walk counts the paths met for each file identity and records
 * those outside plaintext entries with their statuses. Queries then compare a status's link count
 * with that tally, which is not refreshed afterwards.
 */
#include "host/outside_links.h"

#include <fcntl.h>

#include <set>

#include "decrypt/tree_walker.h"
#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// Sees the regular files a walk hands over and reports nothing else: what the device would
// say about the rest is the decryption's business, not this check's.
class link_counter : public tree_visitor {
 public:
  link_counter(const package_directory& package, std::map<file_id, nlink_t>& paths,
               std::vector<std::pair<std::string, struct stat>>& written)
      : package_(package), paths_(paths), written_(written) {}

  void file(int, const char*, const std::string& path, const struct stat& st) override {
    ++paths_[file_id::of(st)];
    if (!inside_plaintext_entry()) written_.emplace_back(path, st);
  }
  void flash_image(const std::string& path) override {
    file(AT_FDCWD, nullptr, path, package_.flash_image_status);
  }
  void symbolic_link(int, const char*, const std::string&) override {}
  void special_file(int, const char*, const std::string&) override {}
  void unopenable_directory(const std::string&) override {}
  void unexaminable_entry(const std::string&) override {}

 private:
  const package_directory& package_;
  std::map<file_id, nlink_t>& paths_;
  std::vector<std::pair<std::string, struct stat>>& written_;
};

}  // namespace

package_links::package_links(const package_directory& package) : dir_(package.dir) {
  link_counter counter(package, paths_, written_);
  // Plaintext entries are walked too: a file with one path there and one elsewhere has 2 links,
  // and counting just 1 would report it.
  walk_package(package, counter, plaintext_entries::walked);
}

std::string package_links::outside_problem(const std::string& path, const struct stat& st) const {
  auto found = paths_.find(file_id::of(st));
  nlink_t inside = found == paths_.end() ? 0 : found->second;
  // With 3 links and 2 counted, one is unaccounted for and the message follows; 2 of 2 passes. A
  // file the walk did not meet counts 0.
  if (st.st_nlink <= inside) return "";
  return shown_path(path) + " has " + std::to_string(st.st_nlink) + " links, only " +
         std::to_string(inside) + " of them inside " + shown_path(dir_) +
         ": decrypting it in place would change it outside " + shown_path(dir_) + " too";
}

std::vector<std::string> package_links::problems() const {
  std::vector<std::string> problems;
  std::set<file_id> named;
  for (const auto& [path, st] : written_) {
    std::string problem = outside_problem(path, st);
    // A further path to a file already reported fails the insertion, so the first one in written_
    // names it.
    if (!problem.empty() && named.insert(file_id::of(st)).second) problems.push_back(problem);
  }
  return problems;
}

}  // namespace fwdecrypt
