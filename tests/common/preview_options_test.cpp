// SPDX-License-Identifier: Apache-2.0
// The option file's text as the preview agent writes it, read back as the watcher and the
// launcher read it (cupsParseOptions).
#include "common/preview_options.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

namespace {

using morv::preview::FormatOptionText;
using morv::preview::Option;

// Formats options with FormatOptionText and gives the text to cupsParseOptions, so the real CUPS
// parser judges the quoting. The first test wants the same number of options and each value
// unchanged; the second compares the text itself for names that cannot survive parsing.
TEST(PreviewOptionText, EveryValueComesBackUnchanged) {
  // The last value ends in a backslash, which would escape the closing quote if it were written
  // bare.
  const std::vector<Option> options = {
      {"com.apple.print.JobInfo.PMJobName", "Site plan 'B' \"north\" \\ {draft}"},
      {"com.apple.print.PrintSettings.kPreviewAPPPath",
       "/Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app"},
      {"com.apple.print.PrintSettings.kPreviewMode..n.", "1"},
      {"empty", ""},
      {"media", "iso_a0_841x1189mm"},
      {"unicode",
       "Plan \xc3\xa9"
       "tage 2, \xe2\x80\x9c"
       "final\xe2\x80\x9d"},
      {"tail", "ends in a backslash\\"},
  };
  const std::string text = FormatOptionText(options);
  cups_option_t* parsed = nullptr;
  const int n = cupsParseOptions(text.c_str(), 0, &parsed);
  ASSERT_EQ(n, static_cast<int>(options.size())) << text;
  for (const auto& [name, value] : options) {
    SCOPED_TRACE(name);
    const char* got = cupsGetOption(name.c_str(), n, parsed);
    ASSERT_NE(got, nullptr) << text;
    EXPECT_EQ(got, value);
  }
  // Freed last, because got points into this array.
  cupsFreeOptions(n, parsed);
}

TEST(PreviewOptionText, NamesNoParserCouldGiveBackAreLeftOut) {
  // With "a=b" and the value x, a parser would take "a" as the name, so the option is dropped;
  // only "ok" is left.
  EXPECT_EQ(FormatOptionText({{"", "x"}, {"a b", "x"}, {"a=b", "x"}, {"a'b", "x"}, {"ok", "y"}}),
            "ok='y'");
}

}  // namespace
