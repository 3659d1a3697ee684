// SPDX-License-Identifier: Apache-2.0
// Printer tickets inside the ticket plug-in: the plug-in's calls, the tray alias table and the
// parsing helpers behind QLX_INF_PrinterTicket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/MORVCommonLib.h"

namespace morv::lib {

// Tray alias numbers of the ticket's input-tray list: an IPP input tray or media source maps
// by its keyword through the tray table, printer_info::kTrayKeywords (common/printer_info.h).

/// Returned for a keyword outside the table.
inline constexpr int32_t kTrayUnknown = -1;

/// The alias of an input tray or media source keyword (exact, case-sensitive), or kTrayUnknown.
int32_t TrayAliasFor(std::string_view source);

/// Most trays a ticket lists, and most values read of each tray attribute: printers have a
/// handful of trays and IPP knows a few dozen source keywords, so anything past this is noise
/// (or a printer trying to make the host work).
inline constexpr size_t kMaxInputTrays = 256;

/// The printer's trays in order: the "name" of each printer-input-tray value, then each
/// media-source-supported keyword not named yet; at most kMaxInputTrays of them.
std::vector<std::string> InputTrayNames(const std::vector<std::string>& input_trays,
                                        const std::vector<std::string>& media_sources);

/// The ticket's XML property list (layout in common/printer_info.h) from its fields,
/// tray_names and tray_aliases of equal length. 0, or a negative errno when it cannot be made
/// whole (-EINVAL for lists of unequal length or text holding a NUL, which no property-list
/// string can carry).
int TicketXml(const std::vector<std::string>& tray_names, const std::vector<int32_t>& tray_aliases,
              const std::string& make_and_model, const std::string& printer_info,
              const std::string& uri, std::string* xml);

/// What a ticket holds: what the printer said about itself.
struct TicketFields {
  std::string uri;
  std::string make_and_model;
  std::string info;
  std::vector<std::string> tray_names;  ///< trays with a known alias, in the printer's order
  std::vector<int32_t> tray_aliases;    ///< the alias of each of tray_names
};

/// A new ticket holding `fields`, live until TicketRelease: what PrinterTicket hands out once
/// the printer has answered. Null when out of memory.
QLX_PrinterTicketRef NewTicket(TicketFields fields);

// The plug-in's calls, with the arguments and results of the library calls
// QLX_INF_PrinterTicket, QLX_Utl_PMTicketToXML and QLX_Utl_PMTicketRelease: a ticket is asked
// of the printer over IPP, turned into its XML property list, and released once.
int32_t PrinterTicket(const void* reserved, MORVStringRef connection_type,
                      MORVTypeRef printer_address, const unsigned char* caller_name,
                      QLX_PrinterTicketRef* ticket);
int32_t TicketToXML(QLX_PrinterTicketRef ticket, MORVDataRef* xml);

/// Bounds on asking the printer over IPP: each silence while it answers, and the whole
/// request however steadily the printer keeps talking. Past either it counts as not answering.
struct IppRequestBounds {
  std::chrono::milliseconds silence{5000};
  std::chrono::milliseconds deadline{20000};
};

/// PrinterTicket within `bounds` (PrinterTicket: the defaults above); tests give shorter ones.
int32_t PrinterTicketWithin(MORVStringRef connection_type, MORVTypeRef printer_address,
                            const IppRequestBounds& bounds, QLX_PrinterTicketRef* ticket);
void TicketRelease(QLX_PrinterTicketRef ticket);

}  // namespace morv::lib
