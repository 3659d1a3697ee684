// SPDX-License-Identifier: Apache-2.0
// The ticket plug-in's one exported symbol: the table of its calls (ticket.h).
#include "MORVCommonLib/ticket_plugin.h"
#include "MORVCommonLib/tickets/ticket.h"

namespace {

constexpr MORVTicketPlugin kPlugin = {kMORVTicketPluginVersion, morv::lib::PrinterTicket,
                                      morv::lib::TicketToXML, morv::lib::TicketRelease};

}  // namespace

const MORVTicketPlugin* MORVTicketPluginEntry() {
  return &kPlugin;
}
