// SPDX-License-Identifier: Apache-2.0
#include "decrypt/device_lines.h"

#include <utility>

#include "system/directory_stream.h"

namespace fwdecrypt {

device_line skipped_link(const std::string& path) {
  return {stdout, event{"Skip symbolic link", path}};
}

device_line skipped_special_file(const std::string& path) {
  return {stdout, event{"Skip special file", path}};
}

device_line unopenable_directory_line(const std::string& path) {
  return {stderr, failure_of("Can't open", path)};
}

device_line unreadable_directory_line(const std::string& path, int error) {
  return {stdout, directory_read_failure(path, error)};
}

device_line unexaminable_entry_line(const std::string& path) {
  return {stdout, failure_of("Unable to stat file:", path)};
}

device_line decrypt_fail_line(const std::string& path) {
  return {stdout, failure_of("Decrypt fail", path)};
}

device_line already_decrypted_line(const std::string& path) {
  return {stdout, event{"Already decrypted", path}};
}

device_line device_line_of(failure what) {
  // Chosen before the move below, which may leave what without a usable cause.
  std::FILE* stream = what.cause == failure::kind::crypto ? stderr : stdout;
  return {stream, std::move(what)};
}

}  // namespace fwdecrypt
