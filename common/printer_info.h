// SPDX-License-Identifier: Apache-2.0
// The printer-information file's vocabulary: the keys of the ticket's XML property list and
// the tray alias numbers of its input-tray list. The ticket plug-in writes them (through
// DeviceInfoProbe); PPDAmender reads them. The file's name and folder are in common/paths.h.
//
//   dict
//     "torvins.qlx.InputTrayList" -> dict
//       "com.apple.print.ticket.itemArray" -> array, element 0 a dict:
//         "torvins.qlx.InputTrayList" -> dict
//           "torvins.qlx.TrayCount" -> integer
//           "torvins.qlx.TrayAlias" -> array of integers, one alias per tray
//           "torvins.qlx.TrayName" -> array of strings, the trays' IPP keywords
//     "torvins.qlx.PrinterMakeAndModel" -> string
//     "torvins.qlx.PrinterInfo" -> string
//     "torvins.qlx.PrinterURI" -> string
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace morv::printer_info {

inline constexpr char kInputTrayListKey[] = "torvins.qlx.InputTrayList";
inline constexpr char kItemArrayKey[] = "com.apple.print.ticket.itemArray";
inline constexpr char kTrayCountKey[] = "torvins.qlx.TrayCount";
inline constexpr char kTrayAliasKey[] = "torvins.qlx.TrayAlias";
inline constexpr char kTrayNameKey[] = "torvins.qlx.TrayName";
inline constexpr char kMakeAndModelKey[] = "torvins.qlx.PrinterMakeAndModel";
inline constexpr char kPrinterInfoKey[] = "torvins.qlx.PrinterInfo";
inline constexpr char kPrinterURIKey[] = "torvins.qlx.PrinterURI";

// Tray alias numbers.
inline constexpr int32_t kTrayManual = 100;     ///< manual feed
inline constexpr int32_t kTrayBypass = 101;     ///< bypass tray
inline constexpr int32_t kTrayCassette1 = 120;  ///< cassette 1 (main tray)
inline constexpr int32_t kTrayCassette2 = 121;  ///< cassette 2
inline constexpr int32_t kTrayCassette3 = 122;  ///< cassette 3
inline constexpr int32_t kTrayCassette4 = 123;  ///< cassette 4
inline constexpr int32_t kTrayRoll1 = 201;      ///< roll unit
inline constexpr int32_t kTrayRoll2 = 211;      ///< second roll unit

/// True while `name` in `folder` still leads to the file described by `st`. The writer
/// replaces the file by renaming a new one over it, so a lock taken on an open file counts only
/// while the file still holds the name; the writer and the reader both check it.
inline bool StillNamed(int folder, const char* name, const struct stat& st) {
  struct stat now {};
  return fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

/// How long the writer and the reader wait for each other's lock, and how often they try. A
/// lock held longer is not a short write or read of this file but another user's: the writer
/// then goes ahead with its replacement, the reader gives up and says so.
inline constexpr int kLockWaitMilliseconds = 10000;
inline constexpr int kLockRetryMilliseconds = 10;

/// Takes the flock `operation` (LOCK_SH or LOCK_EX) on `fd`, waiting up to
/// kLockWaitMilliseconds. 0, or the errno of the failure (EWOULDBLOCK when the wait ran out).
inline int LockWithin(int fd, int operation) {
  for (int waited = 0;; waited += kLockRetryMilliseconds) {
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (waited >= kLockWaitMilliseconds) return EWOULDBLOCK;
    const timespec pause{0, kLockRetryMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

/// True when the open folder `folder` is one whose printer-information file this process may
/// trust: owned by root or by the running user, and writable by no one else unless it is
/// sticky (as /tmp is), so no other user can swap the file in it.
inline bool TrustedFolder(int folder) {
  struct stat st {};
  if (fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace morv::printer_info
