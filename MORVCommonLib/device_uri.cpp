// SPDX-License-Identifier: Apache-2.0
#include "MORVCommonLib/device_uri.h"

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "common/uri_text.h"
#include "common/utf8.h"

namespace morv::lib {

namespace {

constexpr std::string_view kFireWireScheme = "morvbe://";
constexpr std::string_view kFireWireSuffix = "/?fw";

}  // namespace

bool ParseFireWireURI(std::string_view uri, FireWireURI* out) {
  // The scheme and the suffix must not overlap ("morvbe://?fw" has both).
  if (uri.size() < kFireWireScheme.size() + kFireWireSuffix.size() ||
      !uri.starts_with(kFireWireScheme) || !uri.ends_with(kFireWireSuffix)) {
    return false;
  }
  uri.remove_prefix(kFireWireScheme.size());
  uri.remove_suffix(kFireWireSuffix.size());
  // The GUID is the last path component, so a name may itself hold a slash.
  const size_t slash = uri.rfind('/');
  if (slash == std::string_view::npos) return false;
  // The listing percent-encodes the name; a name written as it is is taken too.
  const std::string name = morv::PercentDecode(uri.substr(0, slash));
  const std::string_view guid_text = uri.substr(slash + 1);
  if (name.empty() || name.size() > kMaxPrinterNameBytes || !morv::IsValidUtf8(name) ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  if (!morv::fw::ParseGuidText(guid_text, &out->guid)) return false;
  out->name.assign(name);
  return true;
}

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
    if (device_uri == nullptr) return kParamErr;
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
    *printer_address = reinterpret_cast<MORVTypeRef>(address.release());
    return codes::kNoErr;
  } catch (...) {
    return codes::kMemFullErr;  // out of memory: no exception leaves the library
  }
}

}  // namespace morv::lib
