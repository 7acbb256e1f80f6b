// SPDX-License-Identifier: Apache-2.0
// Preloaded into fwdecrypt-package by bench/package_bench.sh: the flush calls succeed without
// writing anything back, which gives the same run without the flush, to set the cost of the
// flush beside.
#include <unistd.h>

extern "C" {
int syncfs(int) { return 0; }
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
void sync() {}
}
