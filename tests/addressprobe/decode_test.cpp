// SPDX-License-Identifier: Apache-2.0
// The Base64 address decoder and the printer address made from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AddressInfoProbe/address_probe.h"
#include "common/MORVResultCodes.h"

namespace {

using namespace morv::addressprobe;
constexpr Base64Result kOk = Base64Result::kDecoded;
constexpr Base64Result kBadLen = Base64Result::kBadLength;
using std::string_literals::operator""s;

struct Decoded {
  Base64Result result;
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
    Base64Result result;
    std::string bytes;
  } table[] = {
      {"", kOk, ""},
      {"QUJD", kOk, "ABC"},
      {"QUI=", kOk, "AB"},
      {"QQ==", kOk, "A"},
      {"QUJDREVG", kOk, "ABCDEF"},
      {"aXBwOi8vMTI3LjAuMC4xOjYzMS9pcHAvcHJpbnQ=", kOk, "ipp://127.0.0.1:631/ipp/print"},
      {"+/+/AAAA", kOk, "\xfb\xff\xbf\x00\x00\x00"s},
      // Pads anywhere count as zero bits; two alphabet characters carry one byte.
      {"Q=Q=", kOk, "\x40"},
      {"====", kOk, ""},
      {"Q===", kOk, ""},
      // A short group's spare bytes are overwritten by the next group.
      {"QUI=QQ==", kOk, "ABA"},
      {"Q===QUJD", kOk, "ABC"},
      // Foreign characters and bytes from 0x80 up count as zero bits in their place.
      {"QU*D", kOk, "\x41\x40"},
      {"QU\xc3\xa9", kOk, "A"},
      {"\xff\xff\xff\xff", kOk, ""},
      {"QU\nD", kOk, "\x41\x40"},
      // Lengths that are not a multiple of 4.
      {"A", kBadLen, ""},
      {"QUJ", kBadLen, ""},
      {"QUJDQ", kBadLen, ""},
      {"QUJD\n", kBadLen, ""},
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
  ASSERT_EQ(util_decodeBase64("QUI=", &bytes, &length), kOk);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(bytes[2], 0);  // the group's third byte (zero bits)
  EXPECT_EQ(bytes[3], 0);  // the extra byte past 3 * L / 4
  std::free(bytes);
}

TEST(AddressProbeDecode, NullArgumentsAreBadParameters) {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  EXPECT_EQ(util_decodeBase64(nullptr, &bytes, &length), Base64Result::kBadArgument);
  EXPECT_EQ(util_decodeBase64("QUJD", nullptr, &length), Base64Result::kBadArgument);
  EXPECT_EQ(util_decodeBase64("QUJD", &bytes, nullptr), Base64Result::kBadArgument);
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
