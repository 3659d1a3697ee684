// SPDX-License-Identifier: Apache-2.0
// Device URI to connection type and printer address.
#include <gtest/gtest.h>

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"

namespace {

using morv::codes::kParamErr;

// Passes device URIs to QLX_Utl_createPrinterAddressFromDeviceURI and checks the result code,
// connection type and address bytes. Convert wraps one call and copies both output objects into
// plain strings before releasing them, so the table can compare values. An accepted morvbe URI
// gives "FireWire" with eight GUID bytes, while ipp, dnssd and socket URIs give "Network" with the
// URI itself. Repeat builds the long encoded names that probe the length limit.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// An output that the call left null stays an empty string here, which is what the refused rows
// expect.
struct Converted {
  int32_t result;
  std::string type;
  std::string address;
};

Converted Convert(const std::string& uri) {
  morv::Ref<MORVStringRef> text(MORVStringCreateWithBytes(uri.data(), uri.size()));
  MORVStringRef type = nullptr;
  MORVTypeRef address = nullptr;
  Converted c;
  c.result = QLX_Utl_createPrinterAddressFromDeviceURI(text.get(), &type, &address);
  if (type) c.type = MORVStringGetCStringPtr(type);
  if (address) {
    auto data = reinterpret_cast<MORVDataRef>(address);
    // Copied by length because a GUID address may hold zero bytes; the one in the table starts
    // with one and would look empty as a C string.
    c.address.assign(reinterpret_cast<const char*>(MORVDataGetBytePtr(data)),
                     MORVDataGetLength(data));
  }
  // Released only now, since the copies above read from these objects.
  MORVRelease(reinterpret_cast<MORVTypeRef>(type));
  MORVRelease(address);
  return c;
}

TEST(DeviceURI, FireWireAndNetworkForms) {
  // The address holds the GUID's bytes in reverse order: the text 08e05005a09f0a00 ends in 00,
  // which comes first here. The explicit length 8 keeps that leading zero in the string.
  const std::string guid_bytes("\x00\x0a\x9f\xa0\x05\x50\xe0\x08", 8);
  // The FireWire rows fix the grammar: a name of 1 to 63 bytes after decoding, exactly 16 hex
  // digits of either case, then "/?fw". The GUID is the last segment, so "a/b" is a whole name. 63
  // times "%41" is 189 characters but decodes to 63 bytes and passes; 64 times is one byte too
  // many.
  const struct {
    std::string uri;
    int32_t result;
    std::string type;
    std::string address;
  } table[] = {
      {"morvbe://Plotter (FW)/08e05005a09f0a00/?fw", 0, "FireWire", guid_bytes},
      {"morvbe://Plotter/08E05005A09F0A00/?fw", 0, "FireWire", guid_bytes},
      {"morvbe://a/b/08e05005a09f0a00/?fw", 0, "FireWire", guid_bytes},  // slash in the name
      // The listing's encoded form; 63 encoded bytes may take 189 characters.
      {"morvbe://Plotter%20(FW)/08e05005a09f0a00/?fw", 0, "FireWire", guid_bytes},
      {"morvbe://" + Repeat("%41", 63) + "/08e05005a09f0a00/?fw", 0, "FireWire", guid_bytes},
      {"morvbe://100%/08e05005a09f0a00/?fw", 0, "FireWire", guid_bytes},  // a lone % stays
      {"morvbe://" + Repeat("%41", 64) + "/08e05005a09f0a00/?fw", kParamErr, "", ""},  // 64 decoded
      {"morvbe://Plot%FF/08e05005a09f0a00/?fw", kParamErr, "", ""},  // decodes to bad UTF-8
      {"morvbe://Plot%00/08e05005a09f0a00/?fw", kParamErr, "", ""},  // decodes to a NUL
      {"morvbe://" + std::string(63, 'n') + "/08e05005a09f0a00/?fw", 0, "FireWire", guid_bytes},
      {"ipp://127.0.0.1:8631/ipp/print", 0, "Network", "ipp://127.0.0.1:8631/ipp/print"},
      {"dnssd://Office%20Printer._printer._tcp.local./", 0, "Network",
       "dnssd://Office%20Printer._printer._tcp.local./"},
      {"socket://printer.local.:9100", 0, "Network", "socket://printer.local.:9100"},
      {"morvbe://Plotter//?fw", kParamErr, "", ""},                  // no GUID
      {"morvbe://Plotter/08e05005a09f0a0g/?fw", kParamErr, "", ""},  // bad hex
      {"morvbe://Plotter/08e05005a09f0a0/?fw", kParamErr, "", ""},   // short GUID
      {"morvbe:///08e05005a09f0a00/?fw", kParamErr, "", ""},         // no name
      {"morvbe://" + std::string(64, 'n') + "/08e05005a09f0a00/?fw", kParamErr, "",
       ""},                                                      // overlong
      {"morvbe://Plotter/08e05005a09f0a00", kParamErr, "", ""},  // no ?fw
      {"morvbe://?fw", kParamErr, "", ""},                       // scheme and suffix overlap
      {"morvbe:/?fw", kParamErr, "", ""},
      {"usb://Plotter", kParamErr, "", ""},
      {"ipp://", kParamErr, "", ""},
      {"", kParamErr, "", ""},
  };
  for (const auto& c : table) {
    const Converted got = Convert(c.uri);
    EXPECT_EQ(got.result, c.result) << c.uri;
    EXPECT_EQ(got.type, c.type) << c.uri;
    EXPECT_EQ(got.address, c.address) << c.uri;
  }
}

TEST(DeviceURI, NonUtf8NameIsRefusedAndNullArgumentsAreParamErrors) {
  // Such a URI cannot even become a string object.
  EXPECT_EQ(MORVStringCreateWithCString("morvbe://\xff\xfe/08e05005a09f0a00/?fw"), nullptr);
  MORVStringRef type = nullptr;
  MORVTypeRef address = nullptr;
  // Only the URI is null here; the output pointers are valid and must still hold null afterwards.
  EXPECT_EQ(QLX_Utl_createPrinterAddressFromDeviceURI(nullptr, &type, &address), kParamErr);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(address, nullptr);
}

}  // namespace
