// SPDX-License-Identifier: Apache-2.0
#include "platform/folder_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace morv::platform {

namespace {

// Entries created, closed after writing, moved in, with changed attributes (the Finder
// information included) or deleted; and the folder itself deleted or moved.
constexpr uint32_t kEventMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

int FolderEvents::Watch(const std::string& folder) {
  Drop();
  if (!fd_) fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_) return -errno;
  watch_ = inotify_add_watch(fd_.get(), folder.c_str(), kEventMask);
  return watch_ >= 0 ? 0 : -errno;
}

void FolderEvents::Drop() {
  if (watch_ >= 0) inotify_rm_watch(fd_.get(), watch_);
  watch_ = -1;
}

void FolderEvents::ExpectOwn(const std::vector<std::string>& attributes_changed,
                             const std::vector<std::string>& deleted) {
  own_attributes_.insert(attributes_changed.begin(), attributes_changed.end());
  own_deletions_.insert(deleted.begin(), deleted.end());
}

bool FolderEvents::IsOwn(uint32_t mask, const char* name) {
  std::multiset<std::string>* own = nullptr;
  if (mask == IN_ATTRIB) own = &own_attributes_;
  if (mask == IN_DELETE) own = &own_deletions_;
  if (own == nullptr) return false;
  const auto found = own->find(name);
  if (found == own->end()) return false;
  own->erase(found);
  return true;
}

FolderEvents::Change FolderEvents::Drain() {
  if (!fd_ || watch_ < 0) {
    own_attributes_.clear();
    own_deletions_.clear();
    return Change::kLost;
  }
  Change change = Change::kNone;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: all read
    for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(n);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + event->len;
      // An event of a watch dropped earlier (its IN_IGNORED comes after the drop) says
      // nothing about the folder watched now.
      if (!(event->mask & IN_Q_OVERFLOW) && event->wd != watch_) continue;
      if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        change = Change::kLost;
      } else if (change == Change::kNone && !(event->len > 0 && IsOwn(event->mask, event->name))) {
        change = Change::kChanged;
      }
    }
  }
  own_attributes_.clear();
  own_deletions_.clear();
  if (change == Change::kLost) Drop();
  return change;
}

}  // namespace morv::platform
