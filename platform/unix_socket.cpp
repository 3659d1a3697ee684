#include "platform/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace morv::platform {

bool UnixSocketAddress(const std::string& path, UniqueFD* folder_fd, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string target = path;
  if (target.size() >= sizeof addr->sun_path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder_fd->reset(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!*folder_fd) return false;
    target = "/proc/self/fd/" + std::to_string(folder_fd->get()) + "/" + name;
    if (target.size() >= sizeof addr->sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(addr->sun_path, target.data(), target.size());
  return true;
}

}  // namespace morv::platform
