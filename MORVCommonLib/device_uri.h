// SPDX-License-Identifier: Apache-2.0
// Device URI parsing: the library's own, and the fake library's, which runs the real parsing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fw_printer.h"
#include "common/morv_types.h"

namespace morv::lib {

/// Longest printer name a FireWire device URI may carry, in bytes.
inline constexpr size_t kMaxPrinterNameBytes = morv::fw::kMaxNameBytes;

/// The parts of a FireWire device URI "morvbe://NAME/GUID/?fw".
struct FireWireURI {
  std::string name;
  morv::fw::Guid guid{};  ///< in the registry property's byte order
};

/// Parses a FireWire device URI; false when it is not one or is malformed.
bool ParseFireWireURI(std::string_view uri, FireWireURI* out);

/// True for the network schemes the library serves: socket, dnssd, ipp, ipps.
bool IsNetworkURI(std::string_view uri);

/// The work of QLX_Utl_createPrinterAddressFromDeviceURI: a FireWire URI gives "FireWire" and
/// the 8 GUID bytes, a network URI "Network" and its own bytes. 0 with both out values set;
/// kParamErr (outs null) for a null argument or a URI of neither kind; kMemFullErr when an
/// object cannot be made.
int32_t PrinterAddressFromDeviceURI(MORVStringRef device_uri, MORVStringRef* connection_type,
                                    MORVTypeRef* printer_address);

}  // namespace morv::lib
