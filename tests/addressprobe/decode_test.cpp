// SPDX-License-Identifier: Apache-2.0
// The Base64 address decoder and the printer address made from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AddressInfoProbe/address_probe.h"
#include "common/MORVResultCodes.h"

namespace {

using namespace morv::addressprobe;
using morv::codes::kParamErr;
using std::string_literals::operator""s;

struct Decoded {
  int32_t result;
  std::string bytes;
};

Decoded Decode(const std::string& text) {
  uint8_t sentinel = 0;
  uint8_t* bytes = &sentinel;  // must be replaced by the call
  size_t length = 99;
  Decoded d;
  d.result = util_decodeBase64(text.c_str(), &bytes, &length);
  if (bytes != nullptr) {
    d.bytes.assign(reinterpret_cast<const char*>(bytes), length);
    std::free(bytes);
  } else {
    EXPECT_EQ(length, 0u) << text;
  }
  return d;
}

TEST(AddressProbeDecode, Table) {
  const struct {
    std::string text;
    int32_t result;
    std::string bytes;
  } table[] = {
      {"", 0, ""},
      {"QUJD", 0, "ABC"},
      {"QUI=", 0, "AB"},
      {"QQ==", 0, "A"},
      {"QUJDREVG", 0, "ABCDEF"},
      {"aXBwOi8vMTI3LjAuMC4xOjYzMS9pcHAvcHJpbnQ=", 0, "ipp://127.0.0.1:631/ipp/print"},
      {"+/+/AAAA", 0, "\xfb\xff\xbf\x00\x00\x00"s},
      // Pads anywhere count as zero bits; two alphabet characters carry one byte.
      {"Q=Q=", 0, "\x40"},
      {"====", 0, ""},
      {"Q===", 0, ""},
      // A short group's spare bytes are overwritten by the next group.
      {"QUI=QQ==", 0, "ABA"},
      {"Q===QUJD", 0, "ABC"},
      // Foreign characters and bytes from 0x80 up count as zero bits in their place.
      {"QU*D", 0, "\x41\x40"},
      {"QU\xc3\xa9", 0, "A"},
      {"\xff\xff\xff\xff", 0, ""},
      {"QU\nD", 0, "\x41\x40"},
      // Lengths that are not a multiple of 4.
      {"A", 1, ""},
      {"QUJ", 1, ""},
      {"QUJDQ", 1, ""},
      {"QUJD\n", 1, ""},
  };
  for (const auto& c : table) {
    const Decoded d = Decode(c.text);
    EXPECT_EQ(d.result, c.result) << c.text;
    EXPECT_EQ(d.bytes, c.bytes) << c.text;
  }
}

TEST(AddressProbeDecode, BufferIsZeroFilledWithRoomForOneMore) {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  ASSERT_EQ(util_decodeBase64("QUI=", &bytes, &length), 0);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(bytes[2], 0);  // the group's third byte (zero bits)
  EXPECT_EQ(bytes[3], 0);  // the extra byte past 3 * L / 4
  std::free(bytes);
}

TEST(AddressProbeDecode, NullArgumentsAreBadParameters) {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  EXPECT_EQ(util_decodeBase64(nullptr, &bytes, &length), kParamErr);
  EXPECT_EQ(util_decodeBase64("QUJD", nullptr, &length), kParamErr);
  EXPECT_EQ(util_decodeBase64("QUJD", &bytes, nullptr), kParamErr);
}

TEST(AddressProbeAddress, ResultsAndBytes) {
  const struct {
    const char* text;
    int32_t result;
    std::string bytes;
  } table[] = {
      {"QUJD", 0, "ABC"},  {"", 0, ""},  // an empty address is still an address
      {"Q=Q=", 0, "\x40"}, {"QUJ", 2, ""}, {nullptr, 1, ""},
  };
  for (const auto& c : table) {
    morv::Ref<MORVDataRef> address;
    EXPECT_EQ(z_createPrinterAddress(address.out(), c.text), c.result)
        << (c.text ? c.text : "null");
    EXPECT_EQ(bool(address), c.result == 0);
    if (address) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(MORVDataGetBytePtr(address.get())),
                            MORVDataGetLength(address.get())),
                c.bytes);
    }
  }
  EXPECT_EQ(z_createPrinterAddress(nullptr, "QUJD"), 1);
}

TEST(AddressProbeUpdate, AbsentArgumentsAreUsageErrors) {
  morv::Ref<MORVStringRef> type(MORVStringCreateWithCString("Network"));
  morv::Ref<MORVDataRef> address(MORVDataCreate("x", 1));
  EXPECT_EQ(z_updatePrinterInfo(nullptr, address.get()), 1);
  EXPECT_EQ(z_updatePrinterInfo(type.get(), nullptr), 1);
}

}  // namespace
