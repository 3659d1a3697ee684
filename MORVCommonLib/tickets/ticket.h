// SPDX-License-Identifier: Apache-2.0
// Printer tickets inside the ticket plug-in: the plug-in's calls, the tray alias table and the
// parsing helpers behind QLX_INF_PrinterTicket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/MORVCommonLib.h"

namespace morv::lib {

// Tray alias numbers of the ticket's input-tray list. An IPP input tray or media source maps
// by its keyword:
//
//   keyword                          alias
//   "manual"                         100   manual feed
//   "by-pass-tray"                   101   bypass tray
//   "main", "tray-1"                 120   cassette 1
//   "tray-2"                         121   cassette 2
//   "tray-3"                         122   cassette 3
//   "tray-4"                         123   cassette 4
//   "roll", "main-roll", "roll-1"    201   roll unit
//   "roll-2", "alternate-roll"       211   second roll unit
//
// Any other keyword ("auto", "envelope", ...) is left out of the list.
// The numbers themselves are in common/printer_info.h.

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
/// tray_names and tray_aliases of equal length. 0, or a negative errno when it cannot be made.
int TicketXml(const std::vector<std::string>& tray_names, const std::vector<int32_t>& tray_aliases,
              const std::string& make_and_model, const std::string& printer_info,
              const std::string& uri, std::string* xml);

/// The service instance name of "dnssd://NAME._SERVICE._tcp.local./" (final "/" optional),
/// with each "%20" turned back into a blank; none for anything else.
std::optional<std::string> BonjourInstanceName(std::string_view uri);

// The plug-in's calls, with the arguments and results of the library calls
// QLX_INF_PrinterTicket, QLX_Utl_PMTicketToXML and QLX_Utl_PMTicketRelease: a ticket is asked
// of the printer over IPP, turned into its XML property list, and released once.
int32_t PrinterTicket(const void* reserved, MORVStringRef connection_type,
                      MORVTypeRef printer_address, const unsigned char* caller_name,
                      QLX_PrinterTicketRef* ticket);
int32_t TicketToXML(QLX_PrinterTicketRef ticket, MORVDataRef* xml);
void TicketRelease(QLX_PrinterTicketRef ticket);

}  // namespace morv::lib
