// SPDX-License-Identifier: Apache-2.0
#include "host/package_manifest.h"

#include <set>

namespace fwdecrypt {
namespace {

constexpr std::string_view FIRST_LINE = "# fwdecrypt-package manifest 1";
constexpr std::string_view CIPHERTEXT = "# ciphertext";
constexpr std::string_view PLAINTEXT = "# plaintext";
constexpr std::size_t HEX_SIZE = sizeof(sha256_digest) * 2;

// One line as sha256sum writes it.
std::string digest_line(const sha256_digest& digest, const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  std::string line = escaped.size() == path.size() ? "" : "\\";
  return line + digest_hex(digest) + "  " + escaped + "\n";
}

std::optional<std::string> unescaped(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') {
      out += path[i];
    } else if (i + 1 < path.size() && (path[i + 1] == '\\' || path[i + 1] == 'n')) {
      out += path[++i] == 'n' ? '\n' : '\\';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A digest line's digest and path, or nothing where it is not one.
bool read_digest_line(std::string_view line, sha256_digest& digest, std::string& path) {
  bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.remove_prefix(1);
  if (line.size() <= HEX_SIZE + 2 || line.substr(HEX_SIZE, 2) != "  ") return false;
  std::optional<sha256_digest> value = digest_from_hex(line.substr(0, HEX_SIZE));
  std::string_view name = line.substr(HEX_SIZE + 2);
  std::optional<std::string> unescaped_name = escaped ? unescaped(name) : std::string(name);
  if (!value || !unescaped_name) return false;
  digest = *value;
  path = std::move(*unescaped_name);
  return true;
}

}  // namespace

std::string manifest_text(const package_manifest& manifest) {
  std::string text = std::string(FIRST_LINE) + "\n" + std::string(CIPHERTEXT) + "\n";
  for (const auto& [path, entry] : manifest.files) text += digest_line(entry.stored, path);
  text += std::string(PLAINTEXT) + "\n";
  for (const auto& [path, entry] : manifest.files) text += digest_line(entry.plain, path);
  return text;
}

std::optional<std::string> parse_manifest(std::string_view text, package_manifest& manifest) {
  manifest.files.clear();
  std::set<std::string> in_section[2];
  int section = -1;  // none yet, then 0 (ciphertext), then 1 (plaintext)
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return "its last line has no end";
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::string where = "line " + std::to_string(++number);
    if (number == 1) {
      if (line != FIRST_LINE) return where + " is not \"" + std::string(FIRST_LINE) + "\"";
      continue;
    }
    if (line == CIPHERTEXT || line == PLAINTEXT) {
      if (section != (line == CIPHERTEXT ? -1 : 0)) return where + " begins a section again";
      ++section;
      continue;
    }
    sha256_digest digest;
    std::string path;
    if (section < 0 || !read_digest_line(line, digest, path)) {
      return where + " is not a line of a manifest";
    }
    if (!in_section[section].insert(path).second) return where + " lists a path again";
    package_manifest::entry& entry = manifest.files[path];
    (section == 0 ? entry.stored : entry.plain) = digest;
  }
  if (number == 0) return "it is empty";
  if (section != 1) return "it has no plaintext section";
  if (in_section[0] != in_section[1]) return "its sections list different paths";
  return std::nullopt;
}

}  // namespace fwdecrypt
