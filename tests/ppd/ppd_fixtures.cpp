// SPDX-License-Identifier: Apache-2.0
#include "tests/ppd/ppd_fixtures.h"

#include <random>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace morv::test::ppd {

// Builds the inputs and expected outputs of the PPD tests as plain text. The property list helpers
// nest: Int and Aliases feed Trays, whose entries ItemArray or Flat wraps and passes to Document
// for the XML frame. On the output side, OptionLines gives the expected option text and
// DecodeExtensionData turns encoded data back into bytes.
std::string Document(const std::string& top_level) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         top_level + "\n</plist>\n";
}

std::string Int(long long n) {
  return "<integer>" + std::to_string(n) + "</integer>";
}

std::string Aliases(const std::vector<long long>& aliases) {
  std::string text = "<key>torvins.qlx.TrayAlias</key><array>";
  for (long long alias : aliases) text += Int(alias);
  return text + "</array>";
}

// The count is ready-made XML and is not checked against the list, so a test can pass a string or
// a number that disagrees with it.
std::string Trays(const std::string& count, const std::vector<long long>& aliases) {
  return "<key>torvins.qlx.TrayCount</key>" + count + Aliases(aliases);
}

// The tray entries sit in element 0 of the item array, under a second key of the same name; Flat
// puts them directly under the first.
std::string ItemArray(const std::string& tray_entries) {
  return Document(
      "<dict><key>torvins.qlx.InputTrayList</key><dict>"
      "<key>com.apple.print.ticket.itemArray</key><array><dict>"
      "<key>torvins.qlx.InputTrayList</key><dict>" +
      tray_entries + "</dict></dict></array></dict></dict>");
}

std::string Flat(const std::string& tray_entries) {
  return Document("<dict><key>torvins.qlx.InputTrayList</key><dict>" + tray_entries +
                  "</dict></dict>");
}

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every platform.
std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Decoding is left to a separate Python script, independent of the C++ code under test. The block
// travels through a file because it may hold arbitrary bytes. On failure it stays empty, so check
// `ok` when an empty block is expected.
Decoded DecodeExtensionData(const std::string& prefix, const std::string& ppd_text) {
  morv::test::TempDir dir;
  const std::string output = dir / "block";
  morv::test::ProcessOptions options;
  options.args = {morv::test::SourceDir() + "/tests/ppd/decode_ppdx.py", prefix, output};
  const auto result = morv::test::Run("/usr/bin/python3", options, ppd_text);
  Decoded decoded;
  decoded.ok = result.exit.exited && result.exit.status == 0;
  decoded.error = result.err;
  decoded.summary = result.out.substr(0, result.out.find('\n'));
  if (decoded.ok) decoded.block = morv::test::ReadFile(output);
  return decoded;
}

std::string PpdWithModel(int model) {
  return "*PPD-Adobe: \"4.3\"\n"
         "*FormatVersion: \"4.3\"\n"
         "*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n"
         "*PCFileName: \"MORVTEST.PPD\"\n"
         "*Manufacturer: \"Test\"\n"
         "*Product: \"(Large Format Test)\"\n"
         "*ModelName: \"Large Format Test\"\n"
         "*ShortNickName: \"Large Format Test\"\n"
         "*NickName: \"Large Format Test\"\n"
         "*PSVersion: \"(3010.000) 0\"\n"
         "*cupsVersion: 2.4\n"
         "*cupsModelNumber: " +
         std::to_string(model) + "\n";
}

// Starts with a blank line and ends with one; *TRBothSideUnit is False whatever the arguments.
std::string OptionLines(bool roll_unit, bool roll_unit2, bool cassette2, bool cassette3) {
  auto text = [](bool value) { return std::string(value ? "True" : "False"); };
  return "\n*TRRollUnit: " + text(roll_unit) + "\n*TRRollUnit2: " + text(roll_unit2) +
         "\n*TRCassete2: " + text(cassette2) + "\n*TRCassete3: " + text(cassette3) +
         "\n*TRBothSideUnit: False\n\n";
}

}  // namespace morv::test::ppd
