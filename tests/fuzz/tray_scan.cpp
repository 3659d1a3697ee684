// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the trays of a printer's ticket and PPDAmender's reading of them.
//
// First input byte even: the rest is a printer-information file as PPDAmender reads it.
// First byte odd: the rest is what a printer answers, one value a line: "T..." a
// printer-input-tray value, "N..." its make and model, any other line a media-source keyword
// (its first byte dropped). The ticket's tray list is made of them as the library makes it,
// written as the ticket's XML (which must hold only what XML 1.0 can), and read back by
// PPDAmender's tray scan, which must find exactly the installable options the tray aliases say.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MORVCommonLib/tickets/ticket.h"
#include "PPDAmender/installable_options.h"
#include "common/printer_info.h"
#include "common/utf8.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace info = morv::printer_info;
using morv::ppd::InstallableOptions;
using morv::ppd::kModel520;
using morv::ppd::kModel531;
using morv::ppd::kModel546;
using morv::ppd::ScanTrays;

constexpr int kModels[] = {kModel520, kModel531, kModel546};

bool Has(const std::vector<int32_t>& aliases, int32_t alias) {
  return std::find(aliases.begin(), aliases.end(), alias) != aliases.end();
}

void ScanFile(const uint8_t* data, size_t size) {
  for (int model : kModels) {
    const InstallableOptions options = ScanTrays(data, size, model);
    // The 520 has one roll unit: its second roll counts as that one.
    if (model == kModel520) FUZZ_CHECK(!options.roll_unit2);
  }
}

void TicketRoundTrip(std::string_view answer) {
  std::vector<std::string> trays, sources;
  std::string make_and_model;
  while (!answer.empty()) {
    const size_t end = std::min(answer.find('\n'), answer.size());
    const std::string_view line = answer.substr(0, end);
    answer.remove_prefix(std::min(end + 1, answer.size()));
    if (line.empty()) continue;
    const std::string value(line.substr(1));
    if (line[0] == 'T') {
      trays.push_back(value);
    } else if (line[0] == 'N') {
      make_and_model = value;
    } else {
      sources.push_back(value);
    }
  }

  /* The tray names: a bounded list, each once, none empty, each taken from the answer. */
  const std::vector<std::string> names = morv::lib::InputTrayNames(trays, sources);
  FUZZ_CHECK(names.size() <= morv::lib::kMaxInputTrays);
  std::set<std::string> seen;
  for (const std::string& name : names) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(seen.insert(name).second);
    const bool from_source = std::find(sources.begin(), sources.end(), name) != sources.end();
    const bool from_tray = std::any_of(trays.begin(), trays.end(), [&](const std::string& t) {
      return t.find("name=" + name) != std::string::npos;
    });
    FUZZ_CHECK(from_source || from_tray);
  }

  /* The ticket keeps the trays with a known alias, as the library does. */
  std::vector<std::string> kept;
  std::vector<int32_t> aliases;
  for (const std::string& name : names) {
    const int32_t alias = morv::lib::TrayAliasFor(name);
    if (alias == morv::lib::kTrayUnknown) continue;
    kept.push_back(name);
    aliases.push_back(alias);
  }
  std::string xml;
  FUZZ_CHECK(morv::lib::TicketXml(kept, aliases, make_and_model, "Printer",
                                  "ipp://127.0.0.1:631/ipp/print", &xml) == 0);
  /* Whatever the printer's texts hold, the file is well-formed UTF-8 with only the characters
     XML 1.0 allows. */
  FUZZ_CHECK(morv::IsValidUtf8(xml));
  FUZZ_CHECK(morv::XmlText(xml) == xml);

  /* PPDAmender reads from the file exactly what the aliases say. */
  for (int model : kModels) {
    const InstallableOptions options =
        ScanTrays(reinterpret_cast<const unsigned char*>(xml.data()), xml.size(), model);
    const bool second_roll = Has(aliases, info::kTrayRoll2);
    FUZZ_CHECK(options.cassette2 == Has(aliases, info::kTrayCassette2));
    FUZZ_CHECK(options.cassette3 == Has(aliases, info::kTrayCassette3));
    FUZZ_CHECK(options.roll_unit ==
               (Has(aliases, info::kTrayRoll1) || (model == kModel520 && second_roll)));
    FUZZ_CHECK(options.roll_unit2 == (model != kModel520 && second_roll));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    ScanFile(data + 1, size - 1);
  } else {
    TicketRoundTrip(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  return 0;
}
