// SPDX-License-Identifier: Apache-2.0
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/c_owner.h"
#include "platform/small_file.h"
#include "platform/unique_fd.h"

namespace morv::platform::registry {

namespace {

// Names of the sub-folders of `folder` in byte order (links and other files left out). 0, or
// a negative errno when the folder cannot be read: an entry that went away meanwhile is no
// error, a folder that cannot be listed (EACCES, EIO ...) is, since its printers would
// otherwise look detached.
int SubFolders(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return errno == ENOENT ? 0 : -errno;
  for (;;) {
    errno = 0;
    const dirent* ent = readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return -errno;
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((folder + "/" + ent->d_name).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return -errno;
    }
    if (S_ISDIR(st.st_mode)) names->emplace_back(name);
  }
  std::sort(names->begin(), names->end());
  return 0;
}

// A property name must name a file inside its entry, not a path.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

int Registry::MatchingServices(std::string_view class_name, std::vector<Entry>* matches) const {
  matches->clear();
  struct stat st;
  if (lstat(root_.c_str(), &st) != 0) {
    return errno == ENOENT ? 0 : -errno;  // absent: no driver loaded, nothing published
  }
  if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
  const int r = Walk(root_, class_name, matches);
  if (r < 0) matches->clear();
  return r;
}

int Registry::Walk(const std::string& folder, std::string_view class_name,
                   std::vector<Entry>* matches) const {
  std::vector<std::string> names;
  if (const int r = SubFolders(folder, &names); r < 0) return r;
  for (const std::string& name : names) {
    Entry entry(folder + "/" + name);
    if (ClassOf(entry) == class_name) matches->push_back(entry);
    if (const int r = Walk(entry.path(), class_name, matches); r < 0) return r;
  }
  return 0;
}

bool Registry::ParentEntry(const Entry& entry, Entry* parent) const {
  const std::string& path = entry.path();
  if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
      path[root_.size()] != '/') {
    return false;
  }
  *parent = Entry(path.substr(0, path.rfind('/')));
  return true;
}

bool Registry::GetProperty(const Entry& entry, std::string_view name, void* buffer,
                           size_t* size) const {
  if (!IsPlainName(name) || name == kClassFile) return false;
  const std::string path = entry.path() + "/" + std::string(name);
  std::string value;
  if (ReadSmallFile(AT_FDCWD, path.c_str(), *size, &value) != 0) return false;
  if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
  *size = value.size();
  return true;
}

std::string Registry::ClassOf(const Entry& entry) const {
  const std::string path = entry.path() + "/" + std::string(kClassFile);
  UniqueFD fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  char buf[256];
  const ssize_t n = read(fd.get(), buf, sizeof buf);
  if (n <= 0) return {};
  std::string_view text(buf, static_cast<size_t>(n));
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace morv::platform::registry
