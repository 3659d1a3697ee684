// AddressInfoProbe -p -a BASE64-ADDRESS -c CONNECTION-TYPE
//
// Asks the printer-communication library for the ticket of the printer at the given address
// and releases it. Prints nothing of its own; the exit status is the answer:
//   0 ticket produced, 1 usage error, 2 address does not decode, 10 the library failed.
#include <unistd.h>

#include <cstdint>

#include "AddressInfoProbe/address_probe.h"

namespace {

// "+": the first argument that is not an option ends the options, as POSIX getopt does
// (glibc's getopt would otherwise move options found after it to the front).
constexpr char kOptions[] = "+pa:c:";

}  // namespace

int main(int argc, char* argv[]) {
  int32_t status = 0;
  bool ticketRequested = false;
  morv::Ref<MORVDataRef> printerAddress;
  morv::Ref<MORVStringRef> connectionType;

  // Stop at the first failing option; getopt is still asked once more, but what it returns
  // then is not handled.
  int option;
  while ((option = getopt(argc, argv, kOptions)) != -1 && status == 0) {
    switch (option) {
      case 'p':
        if (ticketRequested) {
          status = 1;
        } else {
          ticketRequested = true;
        }
        break;
      case 'a':
        if (printerAddress) {
          status = 1;
        } else {
          status = z_createPrinterAddress(printerAddress.out(), optarg);
        }
        break;
      case 'c':
        if (connectionType || optarg == nullptr) {
          status = 1;
        } else {
          connectionType.reset(MORVStringCreateWithCString(optarg));
          if (!connectionType) status = 1;
        }
        break;
      default:
        status = 1;
        break;
    }
  }

  if (status == 0) {
    status = ticketRequested ? z_updatePrinterInfo(connectionType.get(), printerAddress.get()) : 1;
  }
  return status;
}
