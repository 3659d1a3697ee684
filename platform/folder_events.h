// SPDX-License-Identifier: Apache-2.0
// Change events of one folder (inotify): whether anything in it may have changed since the
// last look.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace morv::platform {

class FolderEvents {
 public:
  /// What Drain found.
  enum class Change {
    kNone,     ///< no event since the last call
    kChanged,  ///< an entry was created, written and closed, moved in, changed or deleted
    kLost,     ///< events were lost (queue overflow) or the folder itself went away; the
               ///< watch is dropped, Watch again
  };

  /// Starts watching `folder`, replacing an earlier watch. 0, or a negative errno when inotify
  /// is unavailable or the folder cannot be watched (-ENOENT: it does not exist yet).
  int Watch(const std::string& folder);
  bool watching() const { return watch_ >= 0; }
  /// Reads every queued event without blocking. Events the caller announced with ExpectOwn
  /// are passed over, each once.
  Change Drain();
  /// Announces what the caller itself did in the folder since the last Drain: an attribute
  /// change of each name in `attributes_changed` and a deletion of each name in `deleted`. The
  /// events are queued when the change is made, so the next Drain sees them; what it does not
  /// see is forgotten then.
  void ExpectOwn(const std::vector<std::string>& attributes_changed,
                 const std::vector<std::string>& deleted);

 private:
  void Drop();
  // True when `event` is one announced by ExpectOwn; uses the announcement up.
  bool IsOwn(uint32_t mask, const char* name);

  UniqueFD fd_;
  int watch_ = -1;
  std::multiset<std::string> own_attributes_;
  std::multiset<std::string> own_deletions_;
};

}  // namespace morv::platform
