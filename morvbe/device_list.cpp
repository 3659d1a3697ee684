// SPDX-License-Identifier: Apache-2.0
// The device listing: the backend itself, then every FireWire printer the driver published.
#include <cups/backend.h>

#include <cstdio>
#include <vector>

#include "common/fw_printer.h"
#include "common/os_version.h"
#include "common/paths.h"
#include "morvbe/morvbe.h"
#include "platform/registry.h"

namespace morv::backend {

int ListDevices() {
  std::printf("direct %s \"Unknown\" \"%s\"\n", "morvbe", "FireWire");

  // Older systems have no driver that publishes the printers; a failed check counts as older.
  if (morv::GetPackedOSVersion() < morv::kOSVersion10_5) return CUPS_BACKEND_OK;

  const morv::platform::registry::Registry registry(morv::paths::IORegistryRoot());
  std::vector<morv::platform::registry::Entry> luns;
  if (registry.MatchingServices(morv::fw::kLunClass, &luns) < 0) return CUPS_BACKEND_OK;
  // A printer is listed only when the library can print to it: both read it the same way.
  for (const auto& lun : luns) {
    morv::fw::Printer printer;
    if (morv::fw::ReadFireWirePrinter(registry, lun, &printer)) {
      std::fputs(morv::fw::ListingLine(printer).c_str(), stdout);
    }
  }
  return CUPS_BACKEND_OK;
}

}  // namespace morv::backend
