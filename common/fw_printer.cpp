// SPDX-License-Identifier: Apache-2.0
#include "common/fw_printer.h"

#include "common/uri_text.h"
#include "common/utf8.h"

namespace morv::fw {

namespace {

constexpr std::string_view kFireWireMark = "(FW)";

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// One quoted field of a device line: \ and " escaped, control characters (C0, DEL and the
// C1 range U+0080 to U+009F) written as blanks, so a name can never end the field or the line.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
    } else {
      if (byte == '\\' || byte == '"') out += '\\';
      out += text[i];
    }
  }
  return out + "\"";
}

}  // namespace

bool MakePrinter(std::string_view name_property, std::string_view guid_property, Printer* out) {
  if (guid_property.size() != kGuidBytes || name_property.size() > kMaxNameProperty) return false;
  std::string_view name = name_property.substr(0, name_property.find('\0'));
  std::string converted;
  if (!IsValidUtf8(name)) {
    converted = Latin1ToUtf8(name);
    name = converted;
  }
  name = TruncateUtf8(name, kMaxNameBytes);
  if (name.empty()) return false;
  out->name.assign(name);
  for (size_t i = 0; i < kGuidBytes; ++i) out->guid[i] = static_cast<uint8_t>(guid_property[i]);
  return true;
}

bool ReadFireWirePrinter(const morv::platform::registry::Registry& registry,
                         const morv::platform::registry::Entry& lun, Printer* out) {
  morv::platform::registry::Entry unit, device;
  if (!registry.ParentEntry(lun, &unit) || !registry.ParentEntry(unit, &device)) return false;
  char name[kMaxNameProperty];
  size_t name_size = sizeof name;
  if (!registry.GetProperty(unit, kNameProperty, name, &name_size)) return false;
  // One byte more than a GUID holds, so a longer property is seen as such.
  char guid[kGuidBytes + 1];
  size_t guid_size = sizeof guid;
  if (!registry.GetProperty(device, kGuidProperty, guid, &guid_size)) return false;
  return MakePrinter(std::string_view(name, name_size), std::string_view(guid, guid_size), out);
}

std::string GuidText(const Guid& guid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = kGuidBytes; i-- > 0;) {
    text += kDigits[guid[i] >> 4];
    text += kDigits[guid[i] & 0x0F];
  }
  return text;
}

bool ParseGuidText(std::string_view text, Guid* guid) {
  if (text.size() != kGuidTextLength) return false;
  Guid bytes{};
  // The text is the little-endian number: last byte first.
  for (size_t i = 0; i < kGuidBytes; ++i) {
    const int hi = HexDigitValue(text[2 * i]);
    const int lo = HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[kGuidBytes - 1 - i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *guid = bytes;
  return true;
}

std::string DeviceURI(const Printer& printer) {
  // CUPS refuses a device URI with blanks or other delimiters where the name stands, so the
  // name is percent-encoded there; the library decodes it.
  return "morvbe://" + PercentEncodeName(printer.name) + "/" + GuidText(printer.guid) + "/?fw";
}

std::string ListingLine(const Printer& printer) {
  // Make and model: the name cut before its first "(FW)"; description: the whole name.
  const std::string_view name = printer.name;
  const std::string_view model = name.substr(0, name.find(kFireWireMark));
  return "direct " + DeviceURI(printer) + " " + Quoted(model) + " " + Quoted(name) + " " +
         Quoted(GuidText(printer.guid)) + "\n";
}

}  // namespace morv::fw
