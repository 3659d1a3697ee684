// SPDX-License-Identifier: Apache-2.0
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace morv::platform {

// Fills the address with the path itself when it fits, and otherwise with a short route through a
// descriptor opened on its folder.
int UnixSocketAddress(const std::string& path, UniqueFD* folder_fd, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string target = path;
  // sun_path has 108 bytes on Linux: a path of 107 is copied whole and ended by a zero from the
  // memset, one of 108 takes the folder route.
  if (target.size() >= sizeof addr->sun_path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    folder_fd->reset(fd);
    target = "/proc/self/fd/" + std::to_string(folder_fd->get()) + "/" + name;
    if (target.size() >= sizeof addr->sun_path) return -ENAMETOOLONG;
  }
  std::memcpy(addr->sun_path, target.data(), target.size());
  return 0;
}

}  // namespace morv::platform
