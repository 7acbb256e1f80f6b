// SPDX-License-Identifier: Apache-2.0
// What it costs on this machine just to reach every page of a file through a fresh shared
// writable mapping (each page read and written back unchanged, as in-place decryption does),
// against reading it with read(): the floor under any decryption done in a mapping.
// usage: mapping_floor FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDWR);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  size_t size = static_cast<size_t>(st.st_size);

  auto start = std::chrono::steady_clock::now();
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 1;
  volatile unsigned char* bytes = static_cast<unsigned char*>(map);
  for (size_t offset = 0; offset < size; offset += 4096) bytes[offset] = bytes[offset];
  munmap(map, size);
  double touch_ms = since(start);

  std::vector<unsigned char> buffer(1 << 20);
  start = std::chrono::steady_clock::now();
  for (off_t offset = 0; offset < st.st_size; offset += buffer.size()) {
    if (pread(fd, buffer.data(), buffer.size(), offset) < 0) return 1;
  }
  double read_ms = since(start);
  std::printf("%.0f %.0f\n", touch_ms, read_ms);
  return 0;
}
