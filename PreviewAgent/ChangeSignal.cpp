// SPDX-License-Identifier: Apache-2.0
#include "PreviewAgent/ChangeSignal.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace morv::agent {
namespace {

constexpr char kDefaultRequestRoot[] = "/var/spool/cups";

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// CUPS_SERVERROOT counts only as an absolute path; unset, empty or relative values give /etc/cups.
std::string CupsFilesConf() {
  const char* root = std::getenv("CUPS_SERVERROOT");
  return std::string(root != nullptr && root[0] == '/' ? root : "/etc/cups") + "/cups-files.conf";
}

std::string SchedulerRequestFolder(const std::string& cups_files_conf) {
  std::ifstream in(cups_files_conf);
  std::string line;
  std::string folder = kDefaultRequestRoot;
  // Directives are one per line, names case-insensitive; the last one counts, as in cupsd.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, value;
    // Lines without two words, or whose value is no absolute path, leave the folder found so far.
    if (!(words >> name >> value) || value[0] != '/') continue;
    if (strcasecmp(name.c_str(), "RequestRoot") == 0) folder = value;
  }
  return folder;
}

FolderChange FolderStamp::Look() {
  struct stat st;
  // Dropping the old stamp makes the first look that succeeds again report kChanged, so what
  // happened in between is not missed.
  if (stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    known_ = false;
    return FolderChange::kUnknown;
  }
  // The change time also moves when the modification time is set back, and the inode number tells
  // a replaced folder.
  const bool same =
      known_ && SameTime(st.st_mtim, mtime_) && SameTime(st.st_ctim, ctime_) && st.st_ino == ino_;
  known_ = true;
  mtime_ = st.st_mtim;
  ctime_ = st.st_ctim;
  ino_ = st.st_ino;
  return same ? FolderChange::kSame : FolderChange::kChanged;
}

bool PollDue(FolderChange change, bool retry_wanted, std::chrono::milliseconds since_last_poll) {
  if (change == FolderChange::kChanged) return true;
  // After 1500 ms an unknown folder or a waiting retry is due; an unmoved folder without one waits
  // for 30000 ms.
  if (change == FolderChange::kUnknown || retry_wanted) return since_last_poll >= kFallbackInterval;
  return since_last_poll >= kSafetyInterval;
}

}  // namespace morv::agent
