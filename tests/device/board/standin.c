// SPDX-License-Identifier: Apache-2.0
// A resident daemon or upgrade front end of the device, as far as the upgrade can see one:
// a process under the deployment's name that stays until it is killed.
#include <unistd.h>

int main(void) {
  for (;;) pause();
}
