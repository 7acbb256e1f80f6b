// SPDX-License-Identifier: Apache-2.0
#include "host/package_tool.h"
#include "system/standard_streams.h"

// Makes sure the standard streams exist before any other file can take their descriptors, then
// runs the tool.
int main(int argc, char** argv) {
  if (fwdecrypt::open_missing_standard_streams() != 0) return fwdecrypt::STREAMS_UNAVAILABLE;
  fwdecrypt::catch_lost_reader_signals();
  return fwdecrypt::run_package_tool(argc, argv);
}
