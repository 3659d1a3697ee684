// SPDX-License-Identifier: Apache-2.0
#include "MORVCommonLib/device_uri.h"

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"

namespace morv::lib {

bool IsNetworkURI(std::string_view uri) {
  for (std::string_view scheme : {"socket://", "dnssd://", "ipp://", "ipps://"}) {
    if (uri.starts_with(scheme) && uri.size() > scheme.size()) return true;
  }
  return false;
}

int32_t PrinterAddressFromDeviceURI(MORVStringRef device_uri, MORVStringRef* connection_type,
                                    MORVTypeRef* printer_address) {
  try {
    using codes::kParamErr;
    if (connection_type == nullptr || printer_address == nullptr) return kParamErr;
    *connection_type = nullptr;
    *printer_address = nullptr;
    if (!morv::IsMORVString(morv::AsMORVType(device_uri))) return kParamErr;
    const std::string_view uri(MORVStringGetCStringPtr(device_uri),
                               MORVStringGetLength(device_uri));

    morv::Ref<MORVStringRef> type;
    morv::Ref<MORVDataRef> address;
    FireWireURI firewire;
    if (ParseFireWireURI(uri, &firewire)) {
      type.reset(MORVStringCreateWithCString(QLX_CONNECTION_FIREWIRE));
      address.reset(MORVDataCreate(firewire.guid.data(), firewire.guid.size()));
    } else if (IsNetworkURI(uri)) {
      type.reset(MORVStringCreateWithCString(QLX_CONNECTION_NETWORK));
      address.reset(MORVDataCreate(uri.data(), uri.size()));
    } else {
      return kParamErr;
    }
    if (!type || !address) return codes::kMemFullErr;
    *connection_type = type.release();
    *printer_address = morv::AsMORVType(address.release());
    return codes::kNoErr;
  } catch (...) {
    return codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

}  // namespace morv::lib
