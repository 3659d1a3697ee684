// SPDX-License-Identifier: Apache-2.0
// Between libMORVCommonLib.so and its ticket plug-in.
//
// Printer tickets need IPP (libcups), Bonjour (avahi-client) and property lists (libplist):
// several MiB of shared libraries that the FireWire job calls never use. They live in a
// private plug-in beside the library, loaded on the first ticket request: the library's
// ticket calls forward to the table the plug-in's one exported entry hands back.
#pragma once

#include <cstdint>

#include "common/MORVCommonLib.h"

/// The plug-in's file name, looked up only in the folder of libMORVCommonLib.so itself.
#define MORV_TICKET_PLUGIN_FILE "libMORVCommonLib-tickets.so"
/// The plug-in's one exported symbol, of type MORVTicketPluginEntryFn.
#define MORV_TICKET_PLUGIN_ENTRY "MORVTicketPluginEntry"

/// Raised whenever the table changes, so that a plug-in of another build is refused.
inline constexpr uint32_t kMORVTicketPluginVersion = 1;

/// The plug-in's ticket calls, with the arguments and results of the library calls of the same
/// name in MORVCommonLib.h.
struct MORVTicketPlugin {
  uint32_t version;  ///< kMORVTicketPluginVersion of the plug-in's build
  int32_t (*printerTicket)(const void* reserved, MORVStringRef connectionType,
                           MORVTypeRef printerAddress, const unsigned char* callerName,
                           QLX_PrinterTicketRef* ticket);
  int32_t (*ticketToXML)(QLX_PrinterTicketRef ticket, MORVDataRef* xml);
  void (*ticketRelease)(QLX_PrinterTicketRef ticket);
};

extern "C" {
/// The plug-in's entry: its table, which lives as long as the plug-in stays loaded.
MORV_EXPORT const MORVTicketPlugin* MORVTicketPluginEntry(void);
typedef decltype(&MORVTicketPluginEntry) MORVTicketPluginEntryFn;
}
