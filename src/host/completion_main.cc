// SPDX-License-Identifier: Apache-2.0
// Writes a host tool's bash completion script, from the same tables as its --help, when the
// project is built: fwdecrypt-completion TOOL FILE.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/bash_completion.h"
#include "host/keytool.h"
#include "host/package_tool.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fwdecrypt-completion fwdecrypt-package|fwdecrypt-keytool FILE\n");
    return 2;
  }
  bool package = std::strcmp(argv[1], "fwdecrypt-package") == 0;
  if (!package && std::strcmp(argv[1], "fwdecrypt-keytool") != 0) {
    std::fprintf(stderr, "fwdecrypt-completion: no such tool: %s\n", argv[1]);
    return 2;
  }
  std::string script = package ? fwdecrypt::bash_completion(fwdecrypt::package_tool_rules(),
                                                            fwdecrypt::operand_kind::directories)
                               : fwdecrypt::bash_completion(fwdecrypt::keytool_rules(),
                                                            fwdecrypt::operand_kind::files);
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr || std::fputs(script.c_str(), out) < 0 || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
