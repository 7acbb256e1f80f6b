// SPDX-License-Identifier: Apache-2.0
#include "host/package_manifest.h"

#include <map>
#include <utility>

#include "system/shown_path.h"

namespace fwdecrypt {
namespace {

// Writes and reads the text form of a package manifest: a fixed first line, then a ciphertext and
// a plaintext section that list the same paths, each with its digest. manifest_text goes over the
// files once per section, using digest_line for each. parse_manifest takes the text line by line,
// lets section_problem hold the sections to their order and read_digest_line undo the escaping,
// and joins both digests of a path in one entry. Once the text ends, listed_once_problem compares
// the two sections' paths.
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
  // Each escape adds one character, so a changed length means something was escaped, and the line
  // then begins with a backslash. The path a\b grows from 3 characters to 4 and gets that mark.
  std::string line = escaped.size() == path.size() ? "" : "\\";
  return line + digest_hex(digest) + "  " + escaped + "\n";
}

std::optional<std::string> unescaped(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') {
      out += path[i];
    } else if (i + 1 < path.size() && (path[i + 1] == '\\' || path[i + 1] == 'n')) {
      // The character after the backslash is consumed with it, so two backslashes followed by n
      // give a backslash and the letter n, not a newline.
      out += path[++i] == 'n' ? '\n' : '\\';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A digest line's digest and path. Returns what keeps line from being one (it follows "line
// N"), or "".
std::string read_digest_line(std::string_view line, sha256_digest& digest, std::string& path) {
  bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.remove_prefix(1);
  // The length is checked first: it keeps substr within the line and refuses an empty path, as 64
  // digits and two spaces make only 66 characters.
  if (line.size() <= HEX_SIZE + 2 || line.substr(HEX_SIZE, 2) != "  ") {
    return "is not a SHA-256 in hex, two spaces and a path, as sha256sum writes a file's line";
  }
  std::optional<sha256_digest> value = digest_from_hex(line.substr(0, HEX_SIZE));
  if (!value) return "has a SHA-256 that is not 64 lower-case hex digits";
  std::string_view name = line.substr(HEX_SIZE + 2);
  std::optional<std::string> unescaped_name = escaped ? unescaped(name) : std::string(name);
  if (!unescaped_name) return "has a path with a backslash that is not \\\\ or \\n";
  // The outputs are set only after every check has passed. Without the leading mark, backslashes
  // in the path were taken literally.
  digest = *value;
  path = std::move(*unescaped_name);
  return "";
}

// What keeps the line that begins a section from coming where it does, or "". section: the
// section so far, -1 before the first.
std::string section_problem(std::string_view line, int section) {
  // Appended in steps: GCC 12 at -O3 takes "literal" + std::string for an overlapping copy.
  std::string name;
  name.append("\"").append(line).append("\"");
  // The ciphertext heading fits only at -1 and the plaintext heading only at 0, so both are
  // refused at 1.
  if (section == (line == CIPHERTEXT ? -1 : 0)) return "";
  std::string problem;
  if (line == PLAINTEXT && section < 0) {
    problem.append("begins ").append(name).append(" before \"").append(CIPHERTEXT).append("\"");
  } else {
    problem.append("begins a second ").append(name).append(" section");
  }
  return problem;
}

// Where the two sections list different paths: the first line that lists a path the other
// section does not. Returns "" when they list the same.
std::string listed_once_problem(const std::map<std::string, std::size_t>& ciphertext,
                                const std::map<std::string, std::size_t>& plaintext) {
  std::optional<std::pair<std::size_t, std::string>> first;
  auto look = [&](const auto& listed, const auto& other, const char* other_name) {
    for (const auto& [path, number] : listed) {
      if (other.count(path) != 0 || (first && first->first < number)) continue;
      first = {number, "line " + std::to_string(number) + " lists " + shown_path(path) +
                           ", which the " + other_name + " section does not"};
    }
  };
  look(ciphertext, plaintext, "plaintext");
  look(plaintext, ciphertext, "ciphertext");
  return first ? first->second : "";
}

}  // namespace

std::string manifest_text(const package_manifest& manifest) {
  std::string text = std::string(FIRST_LINE) + "\n" + std::string(CIPHERTEXT) + "\n";
  for (const auto& [path, entry] : manifest.files) text += digest_line(entry.stored, path);
  text += std::string(PLAINTEXT) + "\n";
  for (const auto& [path, entry] : manifest.files) text += digest_line(entry.plain, path);
  return text;
}

// Returns nothing on success. After a problem, manifest may hold the entries read so far and must
// not be used.
std::optional<std::string> parse_manifest(std::string_view text, package_manifest& manifest) {
  manifest.files.clear();
  std::map<std::string, std::size_t> in_section[2];  // each path and the line that lists it
  int section = -1;  // none yet, then 0 (ciphertext), then 1 (plaintext)
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string where = "line " + std::to_string(++number) + " ";
    // Even the last line needs its newline, so a text cut off within a line is refused.
    if (end == std::string_view::npos) return where + "has no newline at its end";
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (number == 1) {
      if (line != FIRST_LINE) return where + "is not \"" + std::string(FIRST_LINE) + "\"";
      continue;
    }
    if (line == CIPHERTEXT || line == PLAINTEXT) {
      std::string problem = section_problem(line, section);
      if (!problem.empty()) return where + problem;
      // section_problem has refused any heading that would take this past 1, which keeps section a
      // valid index into in_section.
      ++section;
      continue;
    }
    if (section < 0) return where + "comes before \"" + std::string(CIPHERTEXT) + "\"";
    sha256_digest digest;
    std::string path;
    std::string problem = read_digest_line(line, digest, path);
    if (!problem.empty()) return where + problem;
    // Duplicates are looked for on the unescaped path, so two spellings of one path in a section
    // still clash. The same path in the other section is expected.
    auto [listed, first] = in_section[section].emplace(path, number);
    if (!first) {
      return where + "lists " + shown_path(path) + " again, after line " +
             std::to_string(listed->second);
    }
    // The ciphertext line creates the entry and the plaintext line completes it. A path listed in
    // one section only leaves an entry with one digest unread, which the comparison after the loop
    // turns into a failure.
    package_manifest::entry& entry = manifest.files[path];
    (section == 0 ? entry.stored : entry.plain) = digest;
  }
  if (number == 0) return "it is empty";
  if (section != 1) {
    return "it ends after line " + std::to_string(number) + " without a \"" +
           std::string(section < 0 ? CIPHERTEXT : PLAINTEXT) + "\" section";
  }
  std::string problem = listed_once_problem(in_section[0], in_section[1]);
  if (!problem.empty()) return problem;
  return std::nullopt;
}

}  // namespace fwdecrypt
