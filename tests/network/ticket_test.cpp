// SPDX-License-Identifier: Apache-2.0
// The library's ticket helpers: the tray alias table, the ticket's
// XML, and tickets used and released on several threads at once.
#include "MORVCommonLib/tickets/ticket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/MORVCommonLib.h"
#include "common/MORVResultCodes.h"
#include "platform/property_list.h"
#include "tests/network/endless_printer.h"
#include "tests/network/expect_rows.h"

namespace {

TEST(TicketHelpers, TraysFromInputTraysAndMediaSources) {
  const std::vector<std::string> trays = {
      "type=continuousRoll;maxcapacity=-2;name=main-roll;",
      "type=sheetFeedAutoRemovableTray;name=tray-3;level=-2",
  };
  const std::vector<std::string> sources = {"auto", "tray-3", "roll-2", "by-pass-tray"};
  const auto names = morv::lib::InputTrayNames(trays, sources);
  EXPECT_EQ(names,
            (std::vector<std::string>{"main-roll", "tray-3", "auto", "roll-2", "by-pass-tray"}));

  const struct {
    const char* keyword;
    int32_t alias;
  } table[] = {{"roll", 201},   {"main-roll", 201}, {"roll-1", 201},         {"roll-2", 211},
               {"tray-2", 121}, {"tray-3", 122},    {"main", 120},           {"manual", 100},
               {"auto", -1},    {"Tray-2", -1},     {"alternate-roll", 211}, {"", -1}};
  morv::test::ExpectRows(morv::lib::TrayAliasFor, table);
}

TEST(TicketHelpers, ManyTrayValuesAreBoundedAndDeduplicated) {
  // A printer answering 100,000 media sources (each twice) and as many input trays.
  std::vector<std::string> trays, sources;
  for (int i = 0; i < 100000; ++i) {
    trays.push_back("type=other;name=t" + std::to_string(i) + ";");
    sources.push_back("s" + std::to_string(i));
    sources.push_back("s" + std::to_string(i));
  }
  auto names = morv::lib::InputTrayNames({}, sources);
  ASSERT_EQ(names.size(), morv::lib::kMaxInputTrays);
  EXPECT_EQ(names[0], "s0");
  EXPECT_EQ(names[1], "s1");
  EXPECT_EQ(names.back(), "s" + std::to_string(morv::lib::kMaxInputTrays - 1));

  names = morv::lib::InputTrayNames(trays, {"roll"});
  ASSERT_EQ(names.size(), morv::lib::kMaxInputTrays);
  EXPECT_EQ(names.back(), "t" + std::to_string(morv::lib::kMaxInputTrays - 1));
}

TEST(TicketXml, WholeOrNotAtAll) {
  std::string xml;
  ASSERT_EQ(morv::lib::TicketXml({"roll", "tray-2"}, {201, 121}, "Model 520", "Front desk",
                                 "ipp://h/ipp/print", &xml),
            0);
  const morv::platform::PropertyList parsed =
      morv::platform::ParsePropertyList(xml.data(), xml.size());
  ASSERT_TRUE(parsed);
  EXPECT_NE(xml.find("<string>tray-2</string>"), std::string::npos);

  // Tray lists that do not pair up fail the ticket instead of leaving trays out.
  xml = "stale";
  EXPECT_EQ(morv::lib::TicketXml({"roll"}, {201, 121}, "M", "", "ipp://h/", &xml), -EINVAL);
}

// One thread hands tickets out, one converts whatever ticket is current, one releases them: a
// conversion never uses a ticket freed under it (ASan and TSan builds see it), and one made
// after the release is refused.
TEST(Tickets, ConvertAndReleaseOnOtherThreads) {
  constexpr int kTickets = 2000;
  std::atomic<QLX_PrinterTicketRef> current{nullptr};
  std::atomic<bool> done{false};
  std::atomic<int> converted{0};

  std::thread converter([&] {
    while (!done.load()) {
      QLX_PrinterTicketRef ticket = current.load();
      if (ticket == nullptr) continue;
      MORVDataRef xml = nullptr;
      const int32_t r = morv::lib::TicketToXML(ticket, &xml);
      if (r == morv::codes::kNoErr) {
        ++converted;
        MORVRelease(morv::AsMORVType(xml));
      } else {
        EXPECT_EQ(r, morv::codes::kParamErr);  // released meanwhile
      }
    }
  });
  std::thread releaser([&] {
    while (!done.load()) {
      if (QLX_PrinterTicketRef ticket = current.exchange(nullptr)) {
        morv::lib::TicketRelease(ticket);
      }
    }
  });
  for (int i = 0; i < kTickets; ++i) {
    morv::lib::TicketFields fields;
    fields.uri = "ipp://printer/" + std::to_string(i);
    fields.tray_names.assign(64, "roll");
    fields.tray_aliases.assign(64, 201);
    QLX_PrinterTicketRef ticket = morv::lib::NewTicket(std::move(fields));
    ASSERT_NE(ticket, nullptr);
    if (QLX_PrinterTicketRef left = current.exchange(ticket)) morv::lib::TicketRelease(left);
  }
  done = true;
  converter.join();
  releaser.join();
  QLX_PrinterTicketRef last = current.exchange(nullptr);
  if (last != nullptr) {
    MORVDataRef xml = nullptr;
    ASSERT_EQ(morv::lib::TicketToXML(last, &xml), morv::codes::kNoErr);
    MORVRelease(morv::AsMORVType(xml));
    morv::lib::TicketRelease(last);
  }
  MORVDataRef xml = nullptr;
  EXPECT_EQ(morv::lib::TicketToXML(last, &xml), morv::codes::kParamErr);
  EXPECT_EQ(xml, nullptr);
  morv::lib::TicketRelease(last);  // a second release is ignored
  RecordProperty("converted", converted.load());
}

// A printer that never answers falls silent past the silence bound; one that drips its
// answer, one byte a second, never falls silent for long, and the request's deadline ends it.
// Either counts as not answering (with short bounds here; the plug-in's are 5 s and 20 s).
TEST(Tickets, SilentOrDrippingPrinterCountsAsNotAnswering) {
  morv::lib::IppRequestBounds bounds;
  bounds.silence = std::chrono::milliseconds(500);
  bounds.deadline = std::chrono::milliseconds(1500);
  const auto Ask = [&bounds](const std::string& uri, std::chrono::milliseconds* took) {
    const morv::Ref<MORVStringRef> connection(MORVStringCreateWithCString(QLX_CONNECTION_NETWORK));
    const morv::Ref<MORVDataRef> address(MORVDataCreate(uri.data(), uri.size()));
    QLX_PrinterTicketRef ticket = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = morv::lib::PrinterTicketWithin(
        connection.get(), morv::AsMORVType(address.get()), bounds, &ticket);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start);
    EXPECT_EQ(ticket, nullptr);
    return result;
  };
  std::chrono::milliseconds took{0};
  {
    SCOPED_TRACE("takes the connection, never answers");
    int port = 0;
    const int listener = morv::test::LoopbackListener(&port);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(Ask("ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print", &took),
              morv::codes::kPrinterNotResponding);
    close(listener);
    EXPECT_GE(took, bounds.silence);
    EXPECT_LT(took, bounds.deadline);
  }
  {
    SCOPED_TRACE("one byte a second");
    bounds.silence = std::chrono::milliseconds(5000);
    morv::test::EndlessPrinter printer(/*drip=*/true);
    EXPECT_EQ(Ask(printer.uri(), &took), morv::codes::kPrinterNotResponding);
    EXPECT_GE(took, bounds.deadline);
    EXPECT_LT(took, bounds.silence);  // not the silence bound: bytes kept coming
  }
}

}  // namespace
