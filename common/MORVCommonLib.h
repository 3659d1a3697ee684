// SPDX-License-Identifier: Apache-2.0
// libMORVCommonLib: the printer-communication library.
//
// Every call returns 0 for success. Objects handed out (connection type, printer address,
// message strings, XML data) belong to the caller, who drops them with MORVRelease; a printer
// ticket is released only with QLX_Utl_PMTicketRelease.
//
// Device URIs and what they become:
//
//   morvbe://NAME/GUID/?fw   connection type "FireWire"; NAME is the printer name (valid UTF-8,
//                            1 to 63 bytes, blanks allowed), GUID 16 hexadecimal digits
//   socket://...  dnssd://...  ipp://...  ipps://...
//                            connection type "Network"
//
// Printer address byte form (what AddressInfoProbe -a carries, Base64-encoded):
//
//   "FireWire"  the 8 GUID bytes in the order of the I/O registry's GUID property, that is the
//               GUID text of the device URI read as a little-endian 64-bit number:
//               GUID text efcdab8967452301 <-> bytes 01 23 45 67 89 ab cd ef.
//   "Network"   the printer's URI as UTF-8 bytes, no NUL: "ipp://HOST:PORT/PATH",
//               "ipps://...", "dnssd://NAME._printer._tcp.local./" (NAME as in the DNS-SD
//               cache, blanks as %20) or "socket://HOST[:PORT]".
//
// Example: printf 'ipp://127.0.0.1:8631/ipp/print' | base64 -w0
//   AddressInfoProbe -p -a aXBwOi8vMTI3LjAuMC4xOjg2MzEvaXBwL3ByaW50 -c Network
//   AddressInfoProbe -p -a ASNFZ4mrze8= -c FireWire      (GUID text efcdab8967452301)
// The tool decodes the Base64 text leniently: characters outside the alphabet count as zero
// bits, so give it standard Base64 (pads allowed, no line breaks).
//
// Printer tickets (QLX_INF_PrinterTicket) are made for "Network" printers only, from IPP
// Get-Printer-Attributes (connect and each answer bounded by 5 s): ipp:// and ipps:// are asked
// directly; dnssd://NAME._printer._tcp.local./ through the same instance's "_ipp._tcp" service
// (resolved over Bonjour within 5 s: host, port, TXT "rp"); socket://HOST[:PORT] at
// ipp://HOST:631/ipp/print. The ticket's XML property list (QLX_Utl_PMTicketToXML):
//
//   torvins.qlx.InputTrayList            dict
//     com.apple.print.ticket.itemArray   array; element 0 is a dict:
//       torvins.qlx.InputTrayList        dict
//         torvins.qlx.TrayCount          integer: number of trays listed
//         torvins.qlx.TrayAlias          array of integers, one tray alias per tray
//         torvins.qlx.TrayName           array of strings, the trays' IPP keywords
//   torvins.qlx.PrinterMakeAndModel      string (printer-make-and-model)
//   torvins.qlx.PrinterInfo              string (printer-info)
//   torvins.qlx.PrinterURI               string: the IPP URI that was asked
//
// Tray aliases, from each printer-input-tray "name" and media-source-supported keyword:
//   manual 100, by-pass-tray 101, main / tray-1 120, tray-2 121, tray-3 122, tray-4 123,
//   roll / main-roll / roll-1 201 (roll unit), roll-2 / alternate-roll 211 (second roll unit);
//   other keywords are left out.
#pragma once

#include <cstdint>

#include "common/morv_types.h"

extern "C" {

/// Connection types the library knows.
#define QLX_CONNECTION_FIREWIRE "FireWire"
#define QLX_CONNECTION_NETWORK "Network"

/// The record IOS_JobOpen takes: where the job goes.
struct IOS_JobDestination {
  char connectionType[32];     ///< NUL-terminated connection type text
  MORVTypeRef printerAddress;  ///< the printer address object (owned by the caller)
};

/// An opaque printer ticket.
typedef struct QLX_PrinterTicket* QLX_PrinterTicketRef;

/// Turns a device URI into a connection type and printer address; both out values are set
/// only on success (result 0), else left null.
MORV_EXPORT int32_t QLX_Utl_createPrinterAddressFromDeviceURI(MORVStringRef deviceURI,
                                                              MORVStringRef* connectionType,
                                                              MORVTypeRef* printerAddress);

/// Readies the I/O layer; 0 when ready.
MORV_EXPORT int16_t IOS_Initialize(void);
/// Opens a job on the destination's printer. A busy or absent printer makes the call wait
/// inside for up to about a second before it fails, so a caller's immediate retries do not spin.
MORV_EXPORT int16_t IOS_JobOpen(uint32_t* jobHandle, const IOS_JobDestination* destination,
                                int32_t reserved, uint32_t* status);
/// Sends bytes of an open job. *count holds the bytes offered on entry and those taken on
/// return; `last` is 1 on every call for the job's final block.
MORV_EXPORT int16_t IOS_JobSend(uint32_t jobHandle, const void* data, uint32_t* count, uint8_t last,
                                uint32_t* status);
/// Closes a job (abort 0) or aborts it (abort 1).
MORV_EXPORT int16_t IOS_JobClose(uint32_t jobHandle, int32_t abort, uint32_t* status);
/// Ends the I/O layer; safe to call without IOS_Initialize.
MORV_EXPORT void IOS_Terminate(void);

/// The message text of a result code (or message number such as 111042); null when unknown.
MORV_EXPORT int32_t QLX_Msg_GetErrMsg(int32_t code, MORVStringRef* message, int32_t language);
/// The message text of a printer status code; null when unknown.
MORV_EXPORT int32_t QLX_Msg_GetPrinterStatusMsg(int32_t reserved, uint32_t status,
                                                MORVStringRef* message, int32_t language);

/// Asks the printer for its information ticket. callerName is a length-prefixed string
/// (morv::kTicketCallerName).
/// Non-zero is failure; a ticket handed back even then must be released.
MORV_EXPORT int32_t QLX_INF_PrinterTicket(const void* reserved, MORVStringRef connectionType,
                                          MORVTypeRef printerAddress,
                                          const unsigned char* callerName,
                                          QLX_PrinterTicketRef* ticket);
/// The ticket as an XML property list; 0 and non-null data on success.
MORV_EXPORT int32_t QLX_Utl_PMTicketToXML(QLX_PrinterTicketRef ticket, MORVDataRef* xml);
/// Releases a ticket.
MORV_EXPORT void QLX_Utl_PMTicketRelease(QLX_PrinterTicketRef ticket);

}  // extern "C"

namespace morv {

/// The caller name the programs pass to QLX_INF_PrinterTicket: one length byte (23), the 23
/// characters, and a terminating NUL.
inline constexpr unsigned char kTicketCallerName[] =
    "\x17"
    "CreatePrinterTicketNoUI";
static_assert(sizeof kTicketCallerName == 1 + 23 + 1 && kTicketCallerName[0] == 23);

}  // namespace morv
