// SPDX-License-Identifier: Apache-2.0
// The FireWire contract: a printer as the driver publishes it in the I/O registry, the GUID's
// text form of the device URI, and the one check that decides whether a printer can be printed
// to. The backend's device listing and the library's transport both go through
// ReadFireWirePrinter, so the listing shows exactly the printers whose device URI the library
// accepts and finds.
//
// Registry layout: a device entry holds the "GUID" property; its unit entry child holds
// "Printer_Name"; the unit's LUN entry child has class kLunClass and holds the "data" node the
// job goes into.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace morv::fw {

/// Longest printer name a device URI carries, in bytes of UTF-8.
inline constexpr size_t kMaxNameBytes = 63;
/// Longest "Printer_Name" property read; a longer one is no printer name.
inline constexpr size_t kMaxNameProperty = 1024;
/// Size of a FireWire GUID.
inline constexpr size_t kGuidBytes = 8;

/// The registry class of a printer's LUN entry.
inline constexpr char kLunClass[] = "torvins_MORV_iokit_FWPrintClassDriverLUN";
inline constexpr char kNameProperty[] = "Printer_Name";
inline constexpr char kGuidProperty[] = "GUID";
/// The node of a LUN entry that takes the job's bytes.
inline constexpr char kDataNode[] = "data";
/// Length of a GUID's text: 16 hexadecimal digits.
inline constexpr size_t kGuidTextLength = 16;

using Guid = std::array<uint8_t, kGuidBytes>;

/// A printer that can be listed and opened.
struct Printer {
  std::string name;  ///< valid UTF-8, 1 to 63 bytes, no NUL
  Guid guid{};       ///< in the registry property's byte order
};

/// Makes the printer from its raw "Printer_Name" and "GUID" property bytes; false when it
/// cannot be printed to. The name ends at its first NUL; a name that is not UTF-8 is read as
/// Latin-1; it is cut to 63 bytes on a character boundary. The GUID must be 8 bytes.
bool MakePrinter(std::string_view name_property, std::string_view guid_property, Printer* out);

/// Reads the printer of a LUN entry (its unit's name, its device's GUID) and checks it as
/// MakePrinter does.
bool ReadFireWirePrinter(const morv::platform::registry::Registry& registry,
                         const morv::platform::registry::Entry& lun, Printer* out);

/// The GUID field read as a little-endian number, in 16 lowercase hexadecimal digits.
std::string GuidText(const Guid& guid);

/// The GUID of its text (16 hexadecimal digits of either case, as GuidText writes them);
/// false when `text` is no GUID.
bool ParseGuidText(std::string_view text, Guid* guid);

/// The printer's device URI "morvbe://NAME/GUID/?fw", the name percent-encoded.
std::string DeviceURI(const Printer& printer);

/// The printer's device line for the print system's listing, with every quoted field escaped
/// as CUPS reads it (backslash before \ and ", each control character a blank).
std::string ListingLine(const Printer& printer);

}  // namespace morv::fw
