// SPDX-License-Identifier: Apache-2.0
// Reads standard input 512 bytes at a time to its end, as the backend does, and nothing else:
// the floor under the backend's figures in the benchmark.
#include <unistd.h>

#include <cerrno>

int main() {
  char buffer[512];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return 1;
  }
}
