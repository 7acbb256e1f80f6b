// SPDX-License-Identifier: Apache-2.0
#include "host/key_store_check.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "decrypt/key_store.h"
#include "host/table_provisioning.h"
#include "system/failure.h"

namespace fwdecrypt {

// Takes a key store through opening, reading and a check of both tables, stopping at the first of
// the opening and reading stages that fails. Malformed tables are no failure here: their problems
// go back to the caller, and well_formed_key_material is what turns them into a refusal.
int examine_key_store(const char* path, position_tables& tables,
                      std::vector<std::string>& problems) {
  unique_fd fd;
  std::vector<std::string> refusals = open_checked_key_store(path, fd);
  for (const std::string& refusal : refusals) std::fprintf(stderr, "%s\n", refusal.c_str());
  if (!refusals.empty()) return -1;
  if (std::optional<failure> refused = read_key_store(path, tables)) {
    write_failure(stderr, *refused);
    return -1;
  }
  problems = table_problems(key_table(tables), "key");
  std::vector<std::string> iv_problems = table_problems(iv_table(tables), "IV");
  problems.insert(problems.end(), iv_problems.begin(), iv_problems.end());
  return 0;
}

int well_formed_key_material(const char* path, key_material& out) {
  position_tables tables;
  std::vector<std::string> problems;
  // A result of 0 says only that the store was read, so problems must be empty too before out is
  // filled.
  if (examine_key_store(path, tables, problems) != 0) return -1;
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  if (!problems.empty()) return -1;
  key_material_from_tables(tables, static_cast<unsigned>(std::time(nullptr)), out);
  return 0;
}

}  // namespace fwdecrypt
