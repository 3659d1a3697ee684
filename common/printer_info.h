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
#include <sys/stat.h>

#include <cstdint>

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

}  // namespace morv::printer_info
