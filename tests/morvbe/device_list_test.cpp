// SPDX-License-Identifier: Apache-2.0
// The backend's device listing from an I/O registry fixture under a test root.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using morv::test::WriteFile;
using namespace std::chrono_literals;

constexpr char kLun[] = "torvins_MORV_iokit_FWPrintClassDriverLUN\n";
constexpr char kFirstLine[] = "direct morvbe \"Unknown\" \"FireWire\"\n";

/// Publishes one printer as the FireWire driver does; an empty optional part is left out.
void Publish(const std::string& registry, const std::string& device, const std::string* guid,
             const std::string* name) {
  const std::string unit = registry + "/" + device + "/unit0";
  WriteFile(unit + "/lun0/IOClass", kLun);
  if (guid != nullptr) WriteFile(registry + "/" + device + "/GUID", *guid);
  if (name != nullptr) WriteFile(unit + "/Printer_Name", *name);
}

class MorvbeListing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string registry = root_ / "run/MORV/IORegistry";
    const std::string guid1("\x00\x0a\x9f\xa0\x05\x50\xe0\x08", 8);
    const std::string guid2("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    const std::string short_guid("\x01\x02\x03", 3);
    const std::string long_guid(9, '\x01');
    const std::string fw("Plotter (FW)"), plain("Big Plotter 520");
    const std::string twice("A (FW) B (FW)");
    const std::string with_nul("Named\0Junk", 10);
    const std::string full(64, 'N'), too_long(65, 'L');
    Publish(registry, "fw0", &guid1, &fw);
    Publish(registry, "fw1", &guid2, &plain);
    Publish(registry, "fw2", &guid1, &twice);
    Publish(registry, "fw3", &guid1, nullptr);         // no name: left out
    Publish(registry, "fw4", nullptr, &plain);         // no GUID: left out
    Publish(registry, "fw5", &guid2, &full);           // 64 bytes, no NUL
    Publish(registry, "fw6", &guid2, &too_long);       // 65 bytes: cut to 63
    Publish(registry, "fw7", &short_guid, &with_nul);  // short GUID: the library cannot find it
    Publish(registry, "fw8", &long_guid, &plain);      // GUID does not fit: left out
    Publish(registry, "fw9", &guid1, &with_nul);       // the name ends at its NUL
    WriteFile(registry + "/orphan/IOClass", kLun);     // no unit with a name above it
  }

  morv::test::RunResult List(const char* version) {
    morv::test::ProcessOptions options;
    options.env["MORV_ROOT"] = root_.path();
    options.env["LD_LIBRARY_PATH"] = morv::test::FakeLibDir();
    options.env["MORV_FAKELIB_LOG"] = root_ / "lib.log";
    if (version != nullptr) {
      options.env["MORV_SYSTEM_VERSION"] = version;
    } else {
      options.unset_env.push_back("MORV_SYSTEM_VERSION");
    }
    return morv::test::Run(morv::test::Program("morvbe"), options);
  }

  morv::test::TempDir root_;
};

TEST_F(MorvbeListing, ListsEveryReadablePrinter) {
  const std::string devices =
      "direct morvbe://Plotter%20(FW)/08e05005a09f0a00/?fw \"Plotter \" \"Plotter (FW)\" "
      "\"08e05005a09f0a00\"\n"
      "direct morvbe://Big%20Plotter%20520/efcdab8967452301/?fw \"Big Plotter 520\" "
      "\"Big Plotter 520\" \"efcdab8967452301\"\n"
      "direct morvbe://A%20(FW)%20B%20(FW)/08e05005a09f0a00/?fw \"A \" \"A (FW) B (FW)\" "
      "\"08e05005a09f0a00\"\n"
      "direct morvbe://" +
      std::string(63, 'N') + "/efcdab8967452301/?fw \"" + std::string(63, 'N') + "\" \"" +
      std::string(63, 'N') +
      "\" \"efcdab8967452301\"\n"
      "direct morvbe://" +
      std::string(63, 'L') + "/efcdab8967452301/?fw \"" + std::string(63, 'L') + "\" \"" +
      std::string(63, 'L') +
      "\" \"efcdab8967452301\"\n"
      "direct morvbe://Named/08e05005a09f0a00/?fw \"Named\" \"Named\" \"08e05005a09f0a00\"\n";
  for (const char* version : {"10.5.0", "10.6.8", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(version ? version : "unset");
    const auto run = List(version);
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, kFirstLine + devices);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(morv::test::Exists(root_ / "lib.log"));  // no library call
}

TEST_F(MorvbeListing, OlderOrUnknownSystemsListOnlyTheBackend) {
  for (const char* version : {"10.4.11", "10.4", "ten", ""}) {
    SCOPED_TRACE(version);
    const auto run = List(version);
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, kFirstLine);
  }
}

TEST(MorvbeListingEmpty, NoRegistryGivesTheFirstLineOnly) {
  morv::test::TempDir root;
  morv::test::ProcessOptions options;
  options.env["MORV_ROOT"] = root.path();
  options.unset_env.push_back("MORV_SYSTEM_VERSION");
  const auto run = morv::test::Run(morv::test::Program("morvbe"), options);
  ASSERT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.out, kFirstLine);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Names a peer controls: every printer listed must be one the real library finds and prints
// to, and no name may break out of its quoted field or its line.
TEST(MorvbeListingNames, EveryListedPrinterPrintsAndNoNameBreaksTheLine) {
  morv::test::TempDir root;
  const std::string registry = root / "run/MORV/IORegistry";
  struct Printer {
    std::string name;
    std::string guid;  // property bytes
    std::string line;  // the expected device line; "" when left out
  };
  const std::string accent = "\xc3\xa9";  // U+00E9 in UTF-8
  const std::vector<Printer> printers = {
      {"Evil\" direct socket://x \"y\nforged", std::string("\x01\0\0\0\0\0\0\0", 8),
       "direct morvbe://Evil%22%20direct%20socket%3A%2F%2Fx%20%22y%0Aforged/0000000000000001/?fw "
       "\"Evil\\\" direct socket://x \\\"y forged\" \"Evil\\\" direct socket://x \\\"y forged\" "
       "\"0000000000000001\"\n"},
      {"Back\\slash\t(FW)\x7f", std::string("\x02\0\0\0\0\0\0\0", 8),
       "direct morvbe://Back%5Cslash%09(FW)%7F/0000000000000002/?fw \"Back\\\\slash \" "
       "\"Back\\\\slash (FW) \" \"0000000000000002\"\n"},
      // Latin-1 becomes UTF-8; its C1 controls are blanked in the quoted fields.
      {"Caf\xe9 \x85", std::string("\x03\0\0\0\0\0\0\0", 8),
       "direct morvbe://Caf%C3%A9%20%C2%85/0000000000000003/?fw \"Caf" + accent + "  \" \"Caf" +
           accent + "  \" \"0000000000000003\"\n"},
      // 64 bytes whose last character spans bytes 62 and 63: cut before it.
      {std::string(62, 'M') + accent, std::string("\x04\0\0\0\0\0\0\0", 8),
       "direct morvbe://" + std::string(62, 'M') + "/0000000000000004/?fw \"" +
           std::string(62, 'M') + "\" \"" + std::string(62, 'M') + "\" \"0000000000000004\"\n"},
      // Latin-1 that grows past 63 bytes as UTF-8: cut on a character boundary too.
      {std::string(40, '\xe9'), std::string("\x05\0\0\0\0\0\0\0", 8),
       "direct morvbe://" + Repeat("%C3%A9", 31) + "/0000000000000005/?fw \"" + Repeat(accent, 31) +
           "\" \"" + Repeat(accent, 31) + "\" \"0000000000000005\"\n"},
      // Over 64 bytes: listed cut, as the library finds it by its GUID.
      {std::string(200, 'W'), std::string("\x06\0\0\0\0\0\0\0", 8),
       "direct morvbe://" + std::string(63, 'W') + "/0000000000000006/?fw \"" +
           std::string(63, 'W') + "\" \"" + std::string(63, 'W') + "\" \"0000000000000006\"\n"},
      {"Short GUID", std::string("\x07\0\0", 3), ""},
      {std::string("\0Empty", 6), std::string("\x08\0\0\0\0\0\0\0", 8), ""},
  };
  std::string expected = kFirstLine;
  for (size_t i = 0; i < printers.size(); ++i) {
    const std::string device = registry + "/fw" + std::to_string(i);
    Publish(registry, "fw" + std::to_string(i), &printers[i].guid, &printers[i].name);
    morv::test::WriteFile(device + "/unit0/lun0/data", "");
    expected += printers[i].line;
  }

  morv::test::ProcessOptions options;
  options.env["MORV_ROOT"] = root.path();
  options.unset_env = {"MORV_SYSTEM_VERSION", "LD_LIBRARY_PATH"};
  const auto list = morv::test::Run(morv::test::Program("morvbe"), options);
  ASSERT_TRUE(list.exit.exited);
  EXPECT_EQ(list.out, expected);

  // Each listed URI reaches its own printer through the real library.
  std::istringstream lines(list.out);
  std::string line;
  std::getline(lines, line);  // the backend's own line
  int printed = 0;
  while (std::getline(lines, line)) {
    const std::string uri = line.substr(7, line.find(' ', 7) - 7);
    SCOPED_TRACE(uri);
    const std::string guid_text = uri.substr(uri.size() - 20, 16);
    const int index = std::stoi(guid_text, nullptr, 16) - 1;
    auto job = options;
    job.argv0 = uri;
    job.args = {"1", "user", "title", "1", ""};
    const auto run = morv::test::Run(morv::test::Program("morvbe"), job, "job " + uri, 30s);
    EXPECT_EQ(run.exit.status, 0) << run.err;
    EXPECT_EQ(morv::test::ReadFile(registry + "/fw" + std::to_string(index) + "/unit0/lun0/data"),
              "job " + uri);
    ++printed;
  }
  EXPECT_EQ(printed, 6);
}

}  // namespace
