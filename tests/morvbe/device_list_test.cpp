// The backend's device listing from an I/O registry fixture under a test root.
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "process.h"

namespace {

using testsupport::WriteFile;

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
    const std::string shortGuid("\x01\x02\x03", 3);
    const std::string longGuid(9, '\x01');
    const std::string fw("Plotter (FW)"), plain("Big Plotter 520");
    const std::string twice("A (FW) B (FW)");
    const std::string withNul("Named\0Junk", 10);
    const std::string full(64, 'N'), tooLong(65, 'L');
    Publish(registry, "fw0", &guid1, &fw);
    Publish(registry, "fw1", &guid2, &plain);
    Publish(registry, "fw2", &guid1, &twice);
    Publish(registry, "fw3", &guid1, nullptr);       // no name: left out
    Publish(registry, "fw4", nullptr, &plain);       // no GUID: left out
    Publish(registry, "fw5", &guid2, &full);         // 64 bytes, no NUL
    Publish(registry, "fw6", &guid2, &tooLong);      // does not fit: left out
    Publish(registry, "fw7", &shortGuid, &withNul);  // short GUID, name ends at its NUL
    Publish(registry, "fw8", &longGuid, &plain);     // GUID does not fit: left out
    WriteFile(registry + "/orphan/IOClass", kLun);   // no unit with a name above it
  }

  testsupport::RunResult List(const char* version) {
    testsupport::ProcessOptions options;
    options.env["MORV_ROOT"] = root_.path();
    options.env["LD_LIBRARY_PATH"] = testsupport::FakeLibDir();
    options.env["MORV_FAKELIB_LOG"] = root_ / "lib.log";
    if (version != nullptr) {
      options.env["MORV_SYSTEM_VERSION"] = version;
    } else {
      options.unset_env.push_back("MORV_SYSTEM_VERSION");
    }
    return testsupport::Run(testsupport::Program("morvbe"), options);
  }

  testsupport::TempDir root_;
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
      "direct morvbe://Named/0000000000030201/?fw \"Named\" \"Named\" \"0000000000030201\"\n";
  for (const char* version : {"10.5.0", "10.6.8", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(version ? version : "unset");
    const auto run = List(version);
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 0);
    EXPECT_EQ(run.out, kFirstLine + devices);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(testsupport::Exists(root_ / "lib.log"));  // no library call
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
  testsupport::TempDir root;
  testsupport::ProcessOptions options;
  options.env["MORV_ROOT"] = root.path();
  options.unset_env.push_back("MORV_SYSTEM_VERSION");
  const auto run = testsupport::Run(testsupport::Program("morvbe"), options);
  ASSERT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.out, kFirstLine);
}

}  // namespace
