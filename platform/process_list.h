// SPDX-License-Identifier: Apache-2.0
// The running processes, from /proc.
//
// A process's executable is the target of /proc/PID/exe, as the kernel resolves it. Its
// signature is the creator code of the application bundle ("*.app") that holds that
// executable; a process outside any bundle has none.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/bundle.h"

namespace morv::platform {

/// What the process list tells about one process.
struct ProcessInfo {
  pid_t pid = 0;
  std::string executable_path;
  std::optional<FourCharCode> signature;
};

/// One walk over the process list, in the order /proc lists them. Processes that end during
/// the walk, or whose executable cannot be read (kernel threads, other users' processes
/// without the right to look), are passed over.
class ProcessWalk {
 public:
  ProcessWalk();
  /// The next process; false at the end of the list (or when /proc cannot be read).
  bool Next(ProcessInfo* info);

 private:
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, DirCloser> proc_;
  /// Creator codes of the bundles met so far in this walk.
  std::map<std::string, FourCharCode> creators_;
};

}  // namespace morv::platform
