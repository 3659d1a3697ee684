// SPDX-License-Identifier: Apache-2.0
// The device URIs of this driver, each form's builder beside its parser:
//
//   morvbe://NAME/GUID/?fw
//       a FireWire printer, as the backend lists it. NAME is the printer name (valid UTF-8, 1
//       to kMaxNameBytes bytes once decoded) percent-encoded as uri_text.h says; a name written
//       as it is is taken too, and it may hold a "/" (the GUID is the last path component).
//       GUID is 16 hexadecimal digits of either case (fw_printer.h).
//   dnssd://NAME._printer._tcp.local./
//       a network printer by its Bonjour print service. NAME is the service instance name with
//       each blank written as %20; nothing else is escaped, so the name is taken back by
//       turning each %20 into a blank (the parser takes any "._SERVICE._tcp.local" with or
//       without its final "." and "/").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/fw_printer.h"

namespace morv::uri {

/// The parts of a FireWire device URI.
struct FireWireURI {
  std::string name;  ///< decoded
  fw::Guid guid{};   ///< in the registry property's byte order
};

/// The FireWire device URI of the printer `name` with `guid`.
std::string BuildFireWireURI(std::string_view name, const fw::Guid& guid);

/// Parses a FireWire device URI; false when it is not one or is malformed (a name that decodes
/// to nothing, more than kMaxNameBytes, text that is not UTF-8 or holds a NUL).
bool ParseFireWireURI(std::string_view uri, FireWireURI* out);

/// A Bonjour service instance name as it stands in a device URI (and in the DNS-SD cache):
/// each blank as %20.
std::string EscapeServiceName(std::string_view name);

/// The Bonjour device URI of the print service instance `name`.
std::string BuildBonjourURI(std::string_view name);

/// The service instance name of a Bonjour device URI; none for anything else.
std::optional<std::string> ParseBonjourURI(std::string_view uri);

}  // namespace morv::uri
