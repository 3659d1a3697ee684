// The device listing: the backend itself, then every FireWire printer the driver published.
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/os_version.h"
#include "common/paths.h"
#include "common/uri_text.h"
#include "morvbe.h"
#include "platform/registry.h"

namespace {

constexpr char kLunClass[] = "torvins_MORV_iokit_FWPrintClassDriverLUN";
constexpr char kNameProperty[] = "Printer_Name";
constexpr char kGuidProperty[] = "GUID";
constexpr char kFireWireMark[] = "(FW)";

constexpr size_t kNameSize = 64;
constexpr size_t kGuidSize = 8;
constexpr size_t kGuidTextSize = kGuidSize * 2 + 1;
constexpr size_t kDeviceURISize = 256;

using platform::registry::Entry;
using platform::registry::Registry;

// The GUID field read as a little-endian number, in 16 lowercase hexadecimal digits.
void z_guidText(const uint8_t (&guid)[kGuidSize], char (&text)[kGuidTextSize]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kGuidSize; ++i) {
    const uint8_t byte = guid[kGuidSize - 1 - i];
    text[2 * i] = kDigits[byte >> 4];
    text[2 * i + 1] = kDigits[byte & 0x0f];
  }
  text[kGuidTextSize - 1] = '\0';
}

// Writes the device line of one LUN entry when its unit's name and device's GUID can be read.
void z_listPrinter(const Registry& registry, const Entry& lun) {
  Entry unit;
  if (!registry.ParentEntry(lun, &unit)) return;

  // A name of all 64 bytes has no room for its NUL: it ends at 63 bytes.
  char name[kNameSize] = {};
  size_t size = sizeof name;
  if (!registry.GetProperty(unit, kNameProperty, name, &size)) return;
  name[kNameSize - 1] = '\0';

  char fullName[kNameSize];
  std::memcpy(fullName, name, sizeof fullName);
  if (char* mark = std::strstr(name, kFireWireMark)) *mark = '\0';

  Entry device;
  if (!registry.ParentEntry(unit, &device)) return;
  uint8_t guid[kGuidSize] = {};  // a shorter property leaves the rest zero
  size = sizeof guid;
  if (!registry.GetProperty(device, kGuidProperty, guid, &size)) return;

  char guidText[kGuidTextSize];
  z_guidText(guid, guidText);
  char deviceURI[kDeviceURISize];
  // CUPS refuses a device URI with blanks or other delimiters where the name stands, so the
  // name is percent-encoded there; the library decodes it.
  std::snprintf(deviceURI, sizeof deviceURI, "morvbe://%s/%s/?fw",
                morv::PercentEncodeName(fullName).c_str(), guidText);
  std::printf("direct %s \"%s\" \"%s\" \"%s\"\n", deviceURI, name, fullName, guidText);
}

}  // namespace

int z_listDevices() {
  std::printf("direct %s \"Unknown\" \"%s\"\n", "morvbe", "FireWire");

  // Older systems have no driver that publishes the printers; a failed check counts as older.
  if (morv::GetPackedOSVersion() < morv::kOSVersion10_5) return 0;

  const Registry registry(morv::paths::IORegistryRoot());
  std::vector<Entry> luns;
  if (!registry.MatchingServices(kLunClass, &luns)) return 0;
  for (const Entry& lun : luns) z_listPrinter(registry, lun);
  return 0;
}
