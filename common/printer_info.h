// SPDX-License-Identifier: Apache-2.0
// The printer-information file's vocabulary: the keys of the ticket's XML property list and
// the tray alias numbers of its input-tray list. The ticket plug-in writes them (through
// DeviceInfoProbe); PPDAmender reads them. The file's name and folder are in common/paths.h;
// how it is written and read, in common/printer_info_file.h.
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

#include <cstdint>
#include <string_view>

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

/// One row of the tray table: an IPP input-tray or media-source keyword and its alias.
struct TrayKeyword {
  std::string_view keyword;
  int32_t alias;
};

/// The tray table: the keywords of the printer's input trays and media sources that the ticket
/// lists, each with its alias (exact, case-sensitive). Any other keyword ("auto",
/// "envelope", ...) is left out of the ticket.
inline constexpr TrayKeyword kTrayKeywords[] = {
    {"manual", kTrayManual},    {"by-pass-tray", kTrayBypass}, {"main", kTrayCassette1},
    {"tray-1", kTrayCassette1}, {"tray-2", kTrayCassette2},    {"tray-3", kTrayCassette3},
    {"tray-4", kTrayCassette4}, {"roll", kTrayRoll1},          {"main-roll", kTrayRoll1},
    {"roll-1", kTrayRoll1},     {"roll-2", kTrayRoll2},        {"alternate-roll", kTrayRoll2},
};

}  // namespace morv::printer_info
