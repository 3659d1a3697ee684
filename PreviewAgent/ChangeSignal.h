// SPDX-License-Identifier: Apache-2.0
// When the agent asks the scheduler. The scheduler keeps each job's control and document files
// in its request folder (RequestRoot in cups-files.conf, /var/spool/cups on Debian): a job that
// arrives, is released, cancelled or purged adds, renames or removes files there, which moves
// the folder's modification time. Any user may read that time (the folder is 0710 root:lp, but
// its parent is open), and reading it costs one stat() where a Get-Jobs costs the scheduler a
// request. So the agent looks at the folder often and asks the scheduler when it moved, now
// and then anyway, and as often as it used to while the folder cannot be looked at.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <string>

namespace morv::agent {

/// The scheduler's request folder as `cups_files_conf` names it (its RequestRoot line), or
/// CUPS's default /var/spool/cups when the file names none or cannot be read.
std::string SchedulerRequestFolder(const std::string& cups_files_conf);

/// cups-files.conf of the local scheduler: in $CUPS_SERVERROOT, as libcups finds it, or
/// /etc/cups.
std::string CupsFilesConf();

/// What one look at the folder found.
enum class FolderChange {
  kSame,     ///< as at the last look
  kChanged,  ///< moved since the last look (the first look counts as a change)
  kUnknown,  ///< the folder cannot be looked at
};

/// The folder's modification stamp, compared between looks.
class FolderStamp {
 public:
  explicit FolderStamp(std::string folder) : folder_(std::move(folder)) {}
  FolderChange Look();
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  bool known_ = false;
  struct timespec mtime_ = {};
  struct timespec ctime_ = {};
  ino_t ino_ = 0;
};

/// How often the folder is looked at; a job reaches the spool folder within this and one
/// round of requests of being held.
inline constexpr std::chrono::milliseconds kLookInterval(1000);
/// How often the scheduler is asked while the folder cannot be looked at, or a job waits for
/// another try (the scheduler away, the spool folder unusable).
inline constexpr std::chrono::milliseconds kFallbackInterval(1500);
/// How often the scheduler is asked though the folder did not move: a change the folder does
/// not show (a hold set on a job already spooled, which the scheduler writes out later) is
/// seen at the latest after this.
inline constexpr std::chrono::milliseconds kSafetyInterval(30000);

/// True when the scheduler is to be asked now.
bool PollDue(FolderChange change, bool retry_wanted, std::chrono::milliseconds since_last_poll);

}  // namespace morv::agent
