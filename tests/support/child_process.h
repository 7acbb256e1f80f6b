// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

// Code under test run in a forked child, for what changes a whole process (its standard
// descriptors, signal actions, credentials) or ends it (a signal, a kill).
namespace fwdecrypt::test {

// The wait status of body run in a child that exits with body's result, or -1 when no child
// could be made or waited for. The standard streams are flushed before the fork, so that the
// child does not print this process's pending lines again, and after body, so that its own
// lines reach their files.
int wait_status_of(const std::function<int()>& body);

// body's result as the child's exit status, or -1 when the child did not exit normally.
int in_child(const std::function<int()>& body);

}  // namespace fwdecrypt::test
