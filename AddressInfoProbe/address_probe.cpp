// SPDX-License-Identifier: Apache-2.0
#include "AddressInfoProbe/address_probe.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/MORVResultCodes.h"

namespace morv::addressprobe {

namespace {

// Bits one Base64 character carries, and characters in a group.
constexpr size_t kBitsPerChar = 6;
constexpr size_t kGroupChars = 4;

// The value of a Base64 alphabet character, or -1 for any other byte.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct TicketDeleter {
  void operator()(QLX_PrinterTicketRef ticket) const { QLX_Utl_PMTicketRelease(ticket); }
};
using TicketOwner = std::unique_ptr<QLX_PrinterTicket, TicketDeleter>;

}  // namespace

int32_t z_createPrinterAddress(MORVDataRef* address, const char* text) {
  if (address == nullptr || text == nullptr) return kExitUsage;

  uint8_t* raw = nullptr;
  size_t length = 0;
  if (util_decodeBase64(text, &raw, &length) != 0) return kExitBadAddress;
  std::unique_ptr<uint8_t, FreeDeleter> decoded(raw);

  *address = MORVDataCreate(decoded.get(), length);
  return *address != nullptr ? kExitTicketMade : kExitUsage;
}

int32_t util_decodeBase64(const char* text, uint8_t** bytes, size_t* length) {
  if (text == nullptr || bytes == nullptr || length == nullptr) return codes::kParamErr;
  *bytes = nullptr;
  *length = 0;

  // The text is only read, so no private copy of it is needed.
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const size_t text_length = std::strlen(text);
  if (text_length % kGroupChars != 0) return kDecodeBadLength;

  // 3 * L / 4 + 1, computed so that it cannot overflow (L is a multiple of 4).
  auto* out = static_cast<uint8_t*>(std::calloc(text_length / kGroupChars * 3 + 1, 1));
  if (out == nullptr) return codes::kMemFullErr;
  *bytes = out;

  // Each group writes all three bytes of its value and advances by the whole bytes its
  // alphabet characters carry; the next group overwrites what lies past that.
  size_t position = 0;
  for (size_t group = 0; group < text_length; group += kGroupChars) {
    uint32_t value = 0;
    size_t counted = 0;
    for (size_t i = 0; i < kGroupChars; ++i) {
      const int v = Base64Value(in[group + i]);
      value <<= kBitsPerChar;
      if (v >= 0) {
        value |= static_cast<uint32_t>(v);
        ++counted;
      }
    }
    out[position] = static_cast<uint8_t>(value >> 16);
    out[position + 1] = static_cast<uint8_t>(value >> 8);
    out[position + 2] = static_cast<uint8_t>(value);
    position += counted * kBitsPerChar / 8;
  }
  *length = position;
  return codes::kNoErr;
}

int32_t z_updatePrinterInfo(MORVStringRef connection_type, MORVDataRef printer_address) {
  if (connection_type == nullptr || printer_address == nullptr) return kExitUsage;

  QLX_PrinterTicketRef raw = nullptr;
  const int32_t err = QLX_INF_PrinterTicket(nullptr, connection_type,
                                            reinterpret_cast<MORVTypeRef>(printer_address),
                                            kTicketCallerName, &raw);
  // A ticket handed back is released whatever the call returned.
  TicketOwner ticket(raw);
  return err == codes::kNoErr ? kExitTicketMade : kExitTicketFailed;
}

}  // namespace morv::addressprobe
