// SPDX-License-Identifier: Apache-2.0
// Change events of one folder (inotify): whether anything in it may have changed since the
// last look.
#pragma once

#include <string>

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
  /// Reads every queued event without blocking.
  Change Drain();

 private:
  void Drop();

  UniqueFD fd_;
  int watch_ = -1;
};

}  // namespace morv::platform
