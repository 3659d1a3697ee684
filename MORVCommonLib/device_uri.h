// Device URI parsing shared inside the library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fw_printer.h"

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

}  // namespace morv::lib
