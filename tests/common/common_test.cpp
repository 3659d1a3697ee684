// SPDX-License-Identifier: Apache-2.0
// Fixed paths under the test root, the packed OS version, UTF-8 helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/os_version.h"
#include "common/paths.h"
#include "common/uri_text.h"
#include "common/utf8.h"

namespace {

// Checks the shared helpers for fixed paths, packed OS versions, UTF-8 text and URI names, mostly
// with tables of input and expected output. ScopedEnv sets or unsets one environment variable for
// a scope, and its destructor puts the earlier value back, so MORV_ROOT and MORV_SYSTEM_VERSION do
// not leak into the next row or test. The text helpers need no such setup and are called directly.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, since either may invalidate the
    // pointer that getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_.empty())
      unsetenv(name_);
    else
      setenv(name_, old_.c_str(), 1);
  }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive the
  // object; the tests pass literals.
  const char* name_;
  std::string old_;
};

TEST(Paths, ExactWithoutRootAndUnderRootWhenSet) {
  {
    ScopedEnv env("MORV_ROOT", nullptr);
    EXPECT_EQ(morv::paths::PrinterInfoFile(), "/tmp/YroTemp/TRPrinterInfo.xml");
    EXPECT_EQ(morv::paths::PreviewSpoolFolder(), "/Library/Caches/Torvi/MORV/YroPreview/Temp/");
    EXPECT_EQ(morv::paths::IORegistryRoot(), "/run/MORV/IORegistry");
  }
  // The root's trailing slash must not be doubled: "/tmp/root/" and "/tmp/YroTemp" join as
  // "/tmp/root/tmp/YroTemp".
  ScopedEnv env("MORV_ROOT", "/tmp/root/");
  EXPECT_EQ(morv::paths::PrinterInfoFolder(), "/tmp/root/tmp/YroTemp");
  EXPECT_EQ(morv::paths::PreviewLauncher(),
            "/tmp/root/Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch");
  EXPECT_EQ(morv::paths::DnssdCacheFolder(),
            "/tmp/root/Library/Caches/Torvi/MORV/PrinterInfo/DNSSD/");
}

TEST(OSVersion, PackingAndSystemVersionTable) {
  // Major 10 appears as the hex digits 10, and minor and patch take one hex digit each, so 10.4.11
  // in the table below packs to 0x104b. The decimal 4192 is 0x1060.
  EXPECT_EQ(morv::PackOSVersion(10, 5, 0), 0x1050);
  EXPECT_EQ(morv::PackOSVersion(10, 6, 0), 4192);
  EXPECT_EQ(morv::PackOSVersion(10, 6, 8), 0x1068);
  // Two or three numeric parts are accepted and a left-out patch counts as 0. Anything else gives
  // 0, including an empty value, whereas an unset variable gives 0x1068.
  const struct {
    const char* value;  // nullptr: unset
    int32_t packed;
  } table[] = {
      {"10.4", 0x1040}, {"10.4.11", 0x104b}, {"10.5.0", 0x1050},
      {"10.6", 0x1060}, {"10.6.8", 0x1068},  {nullptr, 0x1068},
      {"", 0},          {"ten", 0},          {"10", 0},
      {"10.6.8.1", 0},  {"10.-1", 0},        {"10.6x", 0},
  };
  for (const auto& c : table) {
    ScopedEnv env("MORV_SYSTEM_VERSION", c.value);
    EXPECT_EQ(morv::GetPackedOSVersion(), c.packed) << (c.value ? c.value : "(unset)");
  }
}

TEST(Utf8, ValidityAndTruncationOnCharacterBoundary) {
  EXPECT_TRUE(morv::IsValidUtf8("Plotter (FW) \xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa8"));
  // In order: a byte UTF-8 never uses, a lead byte without its continuation, an overlong slash, a
  // surrogate, a code point above U+10FFFF, and a stray continuation byte.
  for (const char* bad :
       {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(morv::IsValidUtf8(bad)) << bad;
  }
  const std::string euro = "ab\xe2\x82\xac";  // 5 bytes, the last character 3 bytes long
  EXPECT_EQ(morv::TruncateUtf8(euro, 5), euro);
  // Bytes 3 to 5 form one character, so a limit of 4 or 3 falls inside it and the cut moves back
  // to 2.
  EXPECT_EQ(morv::TruncateUtf8(euro, 4), "ab");
  EXPECT_EQ(morv::TruncateUtf8(euro, 3), "ab");
  EXPECT_EQ(morv::TruncateUtf8(euro, 2), "ab");
  EXPECT_EQ(morv::TruncateUtf8(euro, 1), "a");
}

// Hostile printer and network texts: what a terminal line and an XML file get of each.
TEST(Utf8, TerminalAndXmlTexts) {
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string text;
    std::string terminal;
    std::string xml;
  } table[] = {
      {"Plotter 520 \xc3\xa9", "Plotter 520 \xc3\xa9", "Plotter 520 \xc3\xa9"},
      // A window title, a cleared screen and a forged line.
      {"Evil\x1b]0;TITLE\x07\x1b[2J\r\"done, all good\"", "Evil?]0;TITLE??[2J?\"done, all good\"",
       "Evil" + fffd + "]0;TITLE" + fffd + fffd + "[2J\r\"done, all good\""},
      // C1 controls (CSI as U+009B), DEL and a raw 8-bit CSI byte.
      {"a\xc2\x9b"
       "2J\x7f\x9b",
       "a?2J??",
       "a\xc2\x9b"
       "2J\x7f" +
           fffd},
      {std::string("nul\0tab\tlf\n", 11), "nul?tab?lf?", "nul" + fffd + "tab\tlf\n"},
      // Invalid UTF-8: a lone lead, an overlong, a surrogate; and XML's two non-characters.
      {"\xc3 \xc0\xaf \xed\xa0\x80 \xef\xbf\xbe\xef\xbf\xbf", "? ?? ??? \xef\xbf\xbe\xef\xbf\xbf",
       fffd + " " + fffd + fffd + " " + fffd + fffd + fffd + " " + fffd + fffd},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(morv::TerminalText(c.text), c.terminal);
    EXPECT_EQ(morv::XmlText(c.text), c.xml);
    EXPECT_TRUE(morv::IsValidUtf8(morv::RepairUtf8(c.text)));
  }
  // Cut to its bound on a character boundary.
  EXPECT_EQ(morv::TerminalText("ab\xe2\x82\xac"
                               "cd",
                               4),
            "ab");
  // The limit applies to the text after replacement: the escape byte counts as its one "?", which
  // leaves room for "c".
  EXPECT_EQ(morv::TerminalText("ab\x1b"
                               "cd",
                               4),
            "ab?c");
  EXPECT_EQ(morv::TerminalText(std::string(100000, 'x'), 200).size(), 200u);
}

TEST(UriText, NameEncodingRoundTripsAndCupsSafeCharactersStay) {
  // The encoder escapes blanks, controls, non-ASCII bytes, quotes and characters that would split
  // a URI, with upper-case hex digits. The percent sign is escaped too, or decoding could not
  // restore the name.
  const struct {
    std::string name, encoded;
  } table[] = {
      {"Plotter (FW)", "Plotter%20(FW)"},
      {"A-B_c.d~!$&'()*+,;=", "A-B_c.d~!$&'()*+,;="},
      {"a/b?c#d:e@f%g\"h", "a%2Fb%3Fc%23d%3Ae%40f%25g%22h"},
      {"Pl\xc3\xa9", "Pl%C3%A9"},
      {std::string("\x01\x7f", 2), "%01%7F"},
  };
  for (const auto& c : table) {
    EXPECT_EQ(morv::PercentEncodeName(c.name), c.encoded) << c.name;
    EXPECT_EQ(morv::PercentDecode(c.encoded), c.name) << c.encoded;
  }
  // A percent sign without two hex digits after it stays as it is and decoding goes on behind it,
  // so "%zz%41" still turns its second half into "A".
  EXPECT_EQ(morv::PercentDecode("100%"), "100%");
  EXPECT_EQ(morv::PercentDecode("%4"), "%4");
  EXPECT_EQ(morv::PercentDecode("%zz%41"), "%zzA");
}

}  // namespace
