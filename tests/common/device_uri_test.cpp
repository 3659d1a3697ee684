// SPDX-License-Identifier: Apache-2.0
// Device URIs: each form built and parsed back, and turned into connection type and printer
// address; the library objects' types.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "common/MORVCommonLib.h"
#include "common/device_uri.h"
#include "tests/network/expect_rows.h"
#include "common/MORVResultCodes.h"

namespace {

using morv::codes::kParamErr;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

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
    const MORVDataRef data = morv::AsMORVData(address);
    c.address.assign(reinterpret_cast<const char*>(MORVDataGetBytePtr(data)),
                     MORVDataGetLength(data));
  }
  MORVRelease(morv::AsMORVType(type));
  MORVRelease(address);
  return c;
}

TEST(DeviceURI, FireWireAndNetworkForms) {
  const std::string guid_bytes("\x00\x0a\x9f\xa0\x05\x50\xe0\x08", 8);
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
  EXPECT_EQ(QLX_Utl_createPrinterAddressFromDeviceURI(nullptr, &type, &address), kParamErr);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(address, nullptr);
}

TEST(DeviceURIForms, BonjourInstanceName) {
  const struct {
    const char* uri;
    std::optional<std::string> name;
  } cases[] = {
      {"dnssd://Office%20Printer%202._printer._tcp.local./", "Office Printer 2"},
      {"dnssd://Plain._printer._tcp.local.", "Plain"},
      {"dnssd://A.B (2)%25._ipp._tcp.local/", "A.B (2)%25"},  // only %20 is an escape
      {"dnssd://._printer._tcp.local./", std::nullopt},
      {"dnssd://Name._tcp.local./", std::nullopt},
      {"dnssd://Name._printer._udp.local./", std::nullopt},
      {"ipp://host/ipp/print", std::nullopt},
  };
  morv::test::ExpectRows(morv::uri::ParseBonjourURI, cases);
}

// Each form's builder and parser agree: what is built parses back to what it was built of.
TEST(DeviceURIForms, BuiltURIsParseBack) {
  const std::string names[] = {"Plotter", "Office Printer 2", "a/b (FW)", "100%", "\xc3\xa9t\xc3\xa9",
                               "%20 already", std::string(63, 'n')};
  const morv::fw::Guid guid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    morv::uri::FireWireURI parsed;
    const std::string firewire = morv::uri::BuildFireWireURI(name, guid);
    ASSERT_TRUE(morv::uri::ParseFireWireURI(firewire, &parsed)) << firewire;
    EXPECT_EQ(parsed.name, name);
    EXPECT_EQ(parsed.guid, guid);
    EXPECT_EQ(firewire.find(' '), std::string::npos);

    const std::string bonjour = morv::uri::BuildBonjourURI(name);
    EXPECT_EQ(bonjour.find(' '), std::string::npos);
    if (name.find("%20") == std::string::npos) {
      EXPECT_EQ(morv::uri::ParseBonjourURI(bonjour), name) << bonjour;
    }
  }
  EXPECT_EQ(morv::uri::BuildBonjourURI("Office Printer 2"),
            "dnssd://Office%20Printer%202._printer._tcp.local./");
  EXPECT_EQ(morv::uri::BuildFireWireURI("Plotter (FW)", guid),
            "morvbe://Plotter%20(FW)/efcdab8967452301/?fw");
}

// Every object knows its type: the readers give nothing for the other type, and the library's
// calls refuse it with -50 rather than reading data as a string or the reverse.
TEST(LibraryObjects, WrongTypesAreRefused) {
  morv::Ref<MORVStringRef> text(MORVStringCreateWithCString("ipp://h/ipp/print"));
  morv::Ref<MORVDataRef> data(MORVDataCreate("ipp://h/ipp/print", 17));
  const MORVTypeRef as_data = morv::AsMORVType(data.get());
  const MORVTypeRef as_text = morv::AsMORVType(text.get());
  EXPECT_EQ(MORVGetTypeID(as_text), kMORVStringTypeID);
  EXPECT_EQ(MORVGetTypeID(as_data), kMORVDataTypeID);
  EXPECT_EQ(MORVGetTypeID(nullptr), kMORVNoTypeID);
  EXPECT_EQ(MORVStringGetCStringPtr(reinterpret_cast<MORVStringRef>(as_data)), nullptr);
  EXPECT_EQ(MORVStringGetLength(reinterpret_cast<MORVStringRef>(as_data)), 0u);
  EXPECT_EQ(MORVDataGetBytePtr(reinterpret_cast<MORVDataRef>(as_text)), nullptr);
  EXPECT_EQ(MORVDataGetLength(reinterpret_cast<MORVDataRef>(as_text)), 0u);
  EXPECT_EQ(morv::AsMORVData(as_text), nullptr);

  MORVStringRef type = nullptr;
  MORVTypeRef address = nullptr;
  EXPECT_EQ(QLX_Utl_createPrinterAddressFromDeviceURI(reinterpret_cast<MORVStringRef>(as_data),
                                                      &type, &address),
            kParamErr);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(address, nullptr);

  // A ticket request with the two objects swapped is refused before any plug-in is asked.
  QLX_PrinterTicketRef ticket = nullptr;
  EXPECT_EQ(QLX_INF_PrinterTicket(nullptr, reinterpret_cast<MORVStringRef>(as_data), as_text,
                                  morv::kTicketCallerName, &ticket),
            kParamErr);
  EXPECT_EQ(ticket, nullptr);

  // A job destination whose address is a string.
  ASSERT_EQ(IOS_Initialize(), 0);
  IOS_JobDestination destination{};
  std::snprintf(destination.connectionType, sizeof destination.connectionType, "%s",
                QLX_CONNECTION_FIREWIRE);
  destination.printerAddress = as_text;
  uint32_t handle = 0, status = 0;
  EXPECT_EQ(IOS_JobOpen(&handle, &destination, 0, &status), kParamErr);
  EXPECT_EQ(handle, 0u);
  IOS_Terminate();
}

}  // namespace
