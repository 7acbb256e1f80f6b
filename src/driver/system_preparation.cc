// SPDX-License-Identifier: Apache-2.0
#include "driver/system_preparation.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/device_paths.h"
#include "driver/shell_command.h"
#include "system/standard_streams.h"

namespace fwdecrypt {
namespace {

// Ends each command of a line, its output discarded. Appended where a line is made, never
// built before main: an allocation that fails there could be neither caught nor told.
void discard_output(std::string& command) {
  command += " >";
  command += NULL_DEVICE;
  command += " 2>&1 ;";
}

std::string kill_clause(const char* name) {
  std::string clause = "killall -9 ";
  clause += name;
  discard_output(clause);
  return clause;
}

}  // namespace

std::string service_stop_command(const char* event_daemon, std::span<const char* const> services) {
  std::string command = kill_clause(event_daemon);
  for (const char* name : services) {
    command += INIT_SCRIPTS;
    command += name;
    command += " stop";
    discard_output(command);
  }
  return command;
}

std::string frontend_stop_command(std::span<const char* const> frontends) {
  std::string command;
  for (const char* name : frontends) command += kill_clause(name);
  return command;
}

bool onvif_mode() {
  const char* value = std::getenv("IS_ONVIF");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void prepare_system() {
  run_ignoring_status(service_stop_command(EVENT_DAEMON, SERVICES));
  ::unlink(package_archive().c_str());
  if (onvif_mode()) return;
  run_ignoring_status(frontend_stop_command(FRONTENDS));
  // The front ends must not be able to feed the package scripts; a failure leaves standard
  // input closed, which serves the same end.
  if (std::freopen(NULL_DEVICE, "r", stdin) == nullptr) return;
}

void enlarge_ramdisk() { run_ignoring_status(RAMDISK_COMMAND); }

}  // namespace fwdecrypt
