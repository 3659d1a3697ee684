// SPDX-License-Identifier: Apache-2.0
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/unique_fd.h"

namespace morv::platform::registry {

namespace {

// Names of the sub-folders of `folder` in byte order (links and other files left out).
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* ent = readdir(dir)) {
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // lstat does not follow links, so a link to a folder is left out and cannot lead Walk round in
    // a loop.
    if (lstat((folder + "/" + ent->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      names.emplace_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A property name must name a file inside its entry, not a path.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

// Clears old results first, so a missing root gives success with an empty list, while a root that
// is not a folder, even a link to one, gives -ENOTDIR.
int Registry::MatchingServices(std::string_view class_name, std::vector<Entry>* matches) const {
  matches->clear();
  struct stat st;
  if (lstat(root_.c_str(), &st) != 0) return 0;  // no driver loaded: nothing published
  if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
  Walk(root_, class_name, matches);
  return 0;
}

void Registry::Walk(const std::string& folder, std::string_view class_name,
                    std::vector<Entry>* matches) const {
  for (const std::string& name : SubFolders(folder)) {
    // An entry is listed before those below it, and the walk descends whether or not it matched.
    Entry entry(folder + "/" + name);
    if (ClassOf(entry) == class_name) matches->push_back(entry);
    Walk(entry.path(), class_name, matches);
  }
}

bool Registry::ParentEntry(const Entry& entry, Entry* parent) const {
  const std::string& path = entry.path();
  // The slash test stops a sibling that merely shares the prefix. With root "/r", "/r/a" has
  // parent "/r", while "/r" itself and "/rx/a" have none.
  if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
      path[root_.size()] != '/') {
    return false;
  }
  *parent = Entry(path.substr(0, path.rfind('/')));
  return true;
}

bool Registry::GetProperty(const Entry& entry, std::string_view name, void* buffer,
                           size_t* size) const {
  // The class file lies beside the properties but cannot be read as one.
  if (!IsPlainName(name) || name == kClassFile) return false;
  const std::string path = entry.path() + "/" + std::string(name);
  // O_NONBLOCK keeps the open from hanging on a FIFO; the type is then checked on the open
  // descriptor, so it describes the very file being read.
  UniqueFD fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // On entry *size is the buffer's capacity; a larger file fails with *size unchanged.
  if (static_cast<size_t>(st.st_size) > *size) return false;
  size_t got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < static_cast<size_t>(st.st_size)) {
    const ssize_t n =
        pread(fd.get(), out + got, static_cast<size_t>(st.st_size) - got, static_cast<off_t>(got));
    if (n < 0) return false;
    // The file shrank after fstat: the read still succeeds, and *size reports the bytes obtained.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  *size = got;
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
  // Without a newline, find returns npos and the whole text read, at most 256 bytes, is the class.
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace morv::platform::registry
