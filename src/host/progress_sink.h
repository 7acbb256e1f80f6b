// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace fwdecrypt {

// Where a step tells how far it has come, as it goes: the command that runs the step decides
// who shows it (its progress line at a terminal), and a step handed an empty one tells nobody.
struct progress_sink {
  std::function<void(std::size_t files, off_t bytes)> tell;

  void bytes(off_t count) const {
    if (tell) tell(0, count);
  }
  void file() const {
    if (tell) tell(1, 0);
  }
};

}  // namespace fwdecrypt
