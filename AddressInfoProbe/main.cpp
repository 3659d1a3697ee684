// SPDX-License-Identifier: Apache-2.0
// AddressInfoProbe -p -a BASE64-ADDRESS -c CONNECTION-TYPE
//
// Asks the printer-communication library for the ticket of the printer at the given address
// and releases it. Prints nothing of its own; the exit status is the answer:
//   0 ticket produced, 1 usage error, 2 address does not decode, 10 the library failed
// (kExit... in address_probe.h).
#include <unistd.h>

#include <cstdint>

#include "AddressInfoProbe/address_probe.h"

namespace {

// "+": the first argument that is not an option ends the options, as POSIX getopt does
// (glibc's getopt would otherwise move options found after it to the front).
constexpr char kOptions[] = "+pa:c:";

}  // namespace

int main(int argc, char* argv[]) {
  using namespace morv::addressprobe;
  int32_t status = kExitTicketMade;
  bool ticket_requested = false;
  morv::Ref<MORVDataRef> printer_address;
  morv::Ref<MORVStringRef> connection_type;

  // Stop at the first failing option; getopt is still asked once more, but what it returns
  // then is not handled.
  int option;
  while ((option = getopt(argc, argv, kOptions)) != -1 && status == kExitTicketMade) {
    switch (option) {
      case 'p':
        if (ticket_requested) {
          status = kExitUsage;
        } else {
          ticket_requested = true;
        }
        break;
      case 'a':
        if (printer_address) {
          status = kExitUsage;
        } else {
          status = z_createPrinterAddress(printer_address.out(), optarg);
        }
        break;
      case 'c':
        if (connection_type || optarg == nullptr) {
          status = kExitUsage;
        } else {
          connection_type.reset(MORVStringCreateWithCString(optarg));
          if (!connection_type) status = kExitUsage;
        }
        break;
      default:
        status = kExitUsage;
        break;
    }
  }

  if (status == kExitTicketMade) {
    status = ticket_requested ? z_updatePrinterInfo(connection_type.get(), printer_address.get())
                              : kExitUsage;
  }
  return status;
}
