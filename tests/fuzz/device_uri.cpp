// SPDX-License-Identifier: Apache-2.0
// Fuzz target: device URI to connection type and printer address, as morvbe and
// DeviceInfoProbe hand argv[0] / their argument to the library. Also the listing's form of a
// printer name: the URI made of any name is taken exactly when the library takes that name,
// and gives the name back.
#include "MORVCommonLib/device_uri.h"

#include <cstring>
#include <string>
#include <string_view>

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "common/uri_text.h"
#include "common/utf8.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kGuidText[] = "efcdab8967452301";
constexpr uint8_t kGuid[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

std::string ListedURI(std::string_view name, std::string_view guid_text) {
  return "morvbe://" + morv::PercentEncodeName(name) + "/" + std::string(guid_text) + "/?fw";
}

// The 16-digit GUID text of the listing for registry bytes `guid`.
std::string GuidText(const std::array<uint8_t, 8>& guid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < guid.size(); ++i) {
    text += kDigits[guid[7 - i] >> 4];
    text += kDigits[guid[7 - i] & 0x0f];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);

  /* The parsing routines take any bytes. */
  morv::lib::FireWireURI firewire;
  const bool is_firewire = morv::lib::ParseFireWireURI(uri, &firewire);
  const bool is_network = morv::lib::IsNetworkURI(uri);
  if (is_firewire) {
    FUZZ_CHECK(!firewire.name.empty() && firewire.name.size() <= morv::lib::kMaxPrinterNameBytes);
    FUZZ_CHECK(morv::IsValidUtf8(firewire.name));
    FUZZ_CHECK(firewire.name.find('\0') == std::string::npos);
    // The listing's form of what was parsed parses to the same printer.
    morv::lib::FireWireURI again;
    FUZZ_CHECK(
        morv::lib::ParseFireWireURI(ListedURI(firewire.name, GuidText(firewire.guid)), &again));
    FUZZ_CHECK(again.name == firewire.name && again.guid == firewire.guid);
  }

  /* The library call's work: FireWire, network, or a parameter error with nothing handed out. */
  morv::Ref<MORVStringRef> text(MORVStringCreateWithBytes(uri.data(), uri.size()));
  if (text) {
    MORVStringRef type = nullptr;
    MORVTypeRef address = nullptr;
    const int32_t result = morv::lib::PrinterAddressFromDeviceURI(text.get(), &type, &address);
    morv::Ref<MORVStringRef> type_owner(type);
    morv::Ref<MORVDataRef> address_owner(reinterpret_cast<MORVDataRef>(address));
    if (result == 0) {
      FUZZ_CHECK(type != nullptr && address != nullptr);
      const std::string_view type_text = MORVStringGetCStringPtr(type);
      const auto bytes = reinterpret_cast<MORVDataRef>(address);
      const std::string_view address_bytes(reinterpret_cast<const char*>(MORVDataGetBytePtr(bytes)),
                                           MORVDataGetLength(bytes));
      if (type_text == QLX_CONNECTION_FIREWIRE) {
        FUZZ_CHECK(is_firewire);
        FUZZ_CHECK(address_bytes ==
                   std::string_view(reinterpret_cast<const char*>(firewire.guid.data()), 8));
      } else {
        FUZZ_CHECK(type_text == QLX_CONNECTION_NETWORK);
        FUZZ_CHECK(is_network && !is_firewire && address_bytes == uri);
      }
    } else {
      FUZZ_CHECK(result == morv::codes::kParamErr && type == nullptr && address == nullptr);
      FUZZ_CHECK(!is_firewire && !is_network);
    }
  }

  /* The input as a printer name in the listing's URI. */
  const bool name_taken = !uri.empty() && uri.size() <= morv::lib::kMaxPrinterNameBytes &&
                          morv::IsValidUtf8(uri) && uri.find('\0') == std::string_view::npos;
  morv::lib::FireWireURI named;
  FUZZ_CHECK(morv::lib::ParseFireWireURI(ListedURI(uri, kGuidText), &named) == name_taken);
  if (name_taken) {
    FUZZ_CHECK(named.name == uri);
    FUZZ_CHECK(std::memcmp(named.guid.data(), kGuid, sizeof kGuid) == 0);
  }
  return 0;
}
