// SPDX-License-Identifier: Apache-2.0
// Device URIs to connection type and printer address: the library's own, and the fake
// library's, which runs the real parsing. The URI forms themselves are common/device_uri.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/device_uri.h"
#include "common/fw_printer.h"
#include "common/morv_types.h"

namespace morv::lib {

/// Longest printer name a FireWire device URI may carry, in bytes.
inline constexpr size_t kMaxPrinterNameBytes = morv::fw::kMaxNameBytes;

using morv::uri::FireWireURI;
using morv::uri::ParseFireWireURI;

/// True for the network schemes the library serves: socket, dnssd, ipp, ipps.
bool IsNetworkURI(std::string_view uri);

/// The work of QLX_Utl_createPrinterAddressFromDeviceURI: a FireWire URI gives "FireWire" and
/// the 8 GUID bytes, a network URI "Network" and its own bytes. 0 with both out values set;
/// kParamErr (outs null) for a null argument, an object that is no string or a URI of neither
/// kind; kMemFullErr when an
/// object cannot be made.
int32_t PrinterAddressFromDeviceURI(MORVStringRef device_uri, MORVStringRef* connection_type,
                                    MORVTypeRef* printer_address);

}  // namespace morv::lib
