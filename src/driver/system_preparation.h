// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <span>
#include <string>

namespace fwdecrypt {

// "killall -9 DAEMON >/dev/null 2>&1 ;" then "/etc/init.d/NAME stop >/dev/null 2>&1 ;" for
// each service, in order, with nothing between the clauses.
std::string service_stop_command(const char* event_daemon, std::span<const char* const> services);

// "killall -9 NAME >/dev/null 2>&1 ;" for each front end, in order.
std::string frontend_stop_command(std::span<const char* const> frontends);

// True only when IS_ONVIF is exactly "1".
bool onvif_mode();

// Stops the resident services and deletes the package archive; outside ONVIF mode it also
// stops the other upgrade front ends and reopens standard input on /dev/null. Nothing here
// reports or stops the run.
void prepare_system();

// Gives the ramdisk room for the decrypted package; the command's exit status is not examined.
void enlarge_ramdisk();

}  // namespace fwdecrypt
