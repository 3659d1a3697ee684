// SPDX-License-Identifier: Apache-2.0
#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/unique_fd.h"

namespace morv::platform {

int ReadOpenFile(int fd, size_t limit, std::string* data) {
  data->clear();
  struct stat st;
  if (fstat(fd, &st) != 0) return -errno;
  if (!S_ISREG(st.st_mode)) return -EINVAL;
  if (static_cast<unsigned long long>(st.st_size) > limit) return -EFBIG;
  // Up to one byte past the limit, so a file that grew since fstat is caught too; the buffer
  // starts at the size fstat gave and grows only for such a file.
  const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::string buffer(std::min(static_cast<size_t>(st.st_size) + 1, cap), '\0');
  size_t got = 0;
  for (;;) {
    if (got == buffer.size()) {
      if (buffer.size() >= cap) break;
      buffer.resize(std::min(cap, buffer.size() * 2));
    }
    const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return -EFBIG;
  buffer.resize(got);
  *data = std::move(buffer);
  return 0;
}

int ReadSmallFile(int dir_fd, const char* name, size_t limit, std::string* data) {
  data->clear();
  const UniqueFD fd(openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) return -errno;
  return ReadOpenFile(fd.get(), limit, data);
}

}  // namespace morv::platform
