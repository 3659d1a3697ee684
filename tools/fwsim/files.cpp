// SPDX-License-Identifier: Apache-2.0
#include "tools/fwsim/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/unix_socket.h"

namespace morv::sim {

using platform::UniqueFD;

// Thin helpers over POSIX calls that finish short or interrupted writes, build and remove folder
// trees, and set up Unix-domain stream sockets. Failure comes back as false or an empty
// descriptor, except from RemoveTree, which removes what it can and reports nothing.
bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  UniqueFD fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return false;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd.get(), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool MakeDirs(const std::string& path) {
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash: "/run/sim/jobs" makes "/run", "/run/sim",
    // then the whole path once find returns npos.
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

UniqueFD ListenAt(const std::string& path, mode_t mode) {
  UniqueFD folder_fd;
  sockaddr_un addr;
  if (const int r = morv::platform::UnixSocketAddress(path, &folder_fd, &addr); r < 0) {
    errno = -r;
    return {};
  }
  UniqueFD fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  // bind fails when the name exists, even if it is only a dead socket left by an earlier run.
  unlink(path.c_str());
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  // The umask trims the mode bind gives the socket, so it is set here, before listen lets the
  // first client connect.
  if (chmod(path.c_str(), mode) != 0) return {};
  if (listen(fd.get(), 16) != 0) return {};
  return fd;
}

UniqueFD ConnectTo(const std::string& path) {
  UniqueFD folder_fd;
  sockaddr_un addr;
  if (const int r = morv::platform::UnixSocketAddress(path, &folder_fd, &addr); r < 0) {
    errno = -r;
    return {};
  }
  UniqueFD fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (DIR* dir = opendir(path.c_str())) {
    // The names are gathered and the folder closed before recursing, so deletions do not disturb
    // readdir and a deep tree does not hold one open folder per level.
    std::vector<std::string> names;
    while (const dirent* ent = readdir(dir)) {
      const std::string name = ent->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const auto& name : names) RemoveTree(path + "/" + name);
  }
  rmdir(path.c_str());
}

}  // namespace morv::sim
