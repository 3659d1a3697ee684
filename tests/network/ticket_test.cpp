// SPDX-License-Identifier: Apache-2.0
// The library's ticket helpers: Bonjour device URI parsing and the tray alias table.
#include "MORVCommonLib/tickets/ticket.h"

#include <gtest/gtest.h>

#include "tests/network/expect_rows.h"

namespace {

TEST(TicketHelpers, BonjourInstanceName) {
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
  morv::test::ExpectRows(morv::lib::BonjourInstanceName, cases);
}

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

}  // namespace
