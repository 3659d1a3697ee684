// SPDX-License-Identifier: Apache-2.0
// DeviceInfoProbe against real Bonjour peers: avahi-daemon, avahi-publish and ippeveprinter in
// a network namespace of the test's own (needs root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/property_list.h"
#include "tests/network/networld.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using morv::test::Exists;
using morv::test::ReadFile;
using morv::test::WriteFile;

constexpr int kPrinterPort = 8631;
const std::string kServiceName = "Office Printer 2";
const std::string kEscapedName = "Office%20Printer%202";

class NetworkWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the network world needs root";
    ASSERT_TRUE(world_.ok()) << world_.error();
  }

  // Publishes the raw-socket printer "NAME" on host HOST (127.0.0.1).
  void PublishRawPrinter(const std::string& name, const std::string& host) {
    ASSERT_TRUE(world_.Publish({"-a", "-R", host, "127.0.0.1"})) << world_.error();
    ASSERT_TRUE(world_.Publish({"-s", "-H", host, name, "_pdl-datastream._tcp", "9100"}))
        << world_.error();
  }

  // Runs DeviceInfoProbe in the world, with the scripted library unless `real_library`.
  morv::test::RunResult Probe(const std::string& uri, bool real_library) {
    morv::test::ProcessOptions o;
    o.args = {uri};
    o.env = {{"MORV_ROOT", root_.path()}, {"MORV_FAKELIB_LOG", root_ / "fakelib.log"}};
    if (!real_library) o.env["LD_LIBRARY_PATH"] = morv::test::FakeLibDir();
    o.unset_env = {"MORV_SYSTEM_VERSION"};
    const morv::test::RunResult r =
        world_.Run(morv::test::Program("DeviceInfoProbe"), o, std::chrono::seconds(60));
    EXPECT_TRUE(r.exit.exited && r.exit.status == 0) << uri;
    EXPECT_EQ(r.out + r.err, "");
    return r;
  }

  // The device URIs the scripted library was asked with.
  std::vector<std::string> AskedURIs() const {
    std::vector<std::string> uris;
    std::istringstream in(ReadFile(root_ / "fakelib.log"));
    const std::string head = "QLX_Utl_createPrinterAddressFromDeviceURI uri=\"";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(head, 0) != 0) continue;
      uris.push_back(line.substr(head.size(), line.find('"', head.size()) - head.size()));
    }
    return uris;
  }

  std::string Cache(const std::string& entry) const {
    return root_ / ("Library/Caches/Torvi/MORV/PrinterInfo/DNSSD/" + entry);
  }
  std::string InfoFile() const { return root_ / "tmp/YroTemp/TRPrinterInfo.xml"; }

  morv::test::NetWorld world_;
  morv::test::TempDir root_;
};

// The tray aliases as the PPD tool reads them: item array, element 0, tray dictionary.
std::vector<int32_t> TrayAliases(const std::string& xml, int32_t* count) {
  morv::platform::PropertyList list = morv::platform::ParsePropertyList(xml.data(), xml.size());
  plist_t trays = morv::platform::DictGet(
      morv::platform::ArrayGet(
          morv::platform::DictGet(morv::platform::DictGet(list.get(), "torvins.qlx.InputTrayList"),
                                  "com.apple.print.ticket.itemArray"),
          0),
      "torvins.qlx.InputTrayList");
  *count = -1;
  morv::platform::GetInt32(morv::platform::DictGet(trays, "torvins.qlx.TrayCount"), count);
  std::vector<int32_t> aliases;
  plist_t array = morv::platform::DictGet(trays, "torvins.qlx.TrayAlias");
  for (size_t i = 0; i < morv::platform::ArraySize(array); ++i) {
    int32_t alias = 0;
    if (morv::platform::GetInt32(morv::platform::ArrayGet(array, i), &alias))
      aliases.push_back(alias);
  }
  return aliases;
}

TEST_F(NetworkWorld, RawSocketPrinterIsAskedThroughItsBonjourName) {
  PublishRawPrinter(kServiceName, "printer.local");
  ASSERT_TRUE(world_.Printer(kServiceName, kPrinterPort)) << world_.error();

  // The scripted library shows the URI asked with; the cache entry goes, its neighbour stays.
  WriteFile(Cache(kEscapedName + "/info"), "cached");
  WriteFile(Cache("Office Printer 2"), "unescaped name: not the entry");
  Probe("socket://printer.local.:9100", false);
  const std::string bonjour_uri = "dnssd://Office%20Printer%202._printer._tcp.local./";
  EXPECT_EQ(AskedURIs(), std::vector<std::string>{bonjour_uri});
  EXPECT_FALSE(Exists(Cache(kEscapedName)));
  EXPECT_TRUE(Exists(Cache("Office Printer 2")));

  // Options, a fragment or a port the URI parser refuses still leave the host to search for.
  const std::vector<std::string> variants = {
      "socket://printer.local.:9100/?waiteof=false", "socket://printer.local.:9100?waiteof=false",
      "socket://printer.local.:9100#x", "socket://printer.local.:91000",
      // The host as avahi-browse prints it and as people type it: one DNS name.
      "socket://printer.local:9100", "socket://Printer.Local.:9100"};
  for (const std::string& uri : variants) Probe(uri, false);
  EXPECT_EQ(AskedURIs(), std::vector<std::string>(1 + variants.size(), bonjour_uri));

  // The real library reaches the printer through the same instance's IPP service; both that
  // and asking it by its IPP URI give its trays: two roll units, cassettes 2 and 3, manual.
  const std::vector<std::string> uris = {
      "socket://printer.local.:9100",
      "ipp://127.0.0.1:" + std::to_string(kPrinterPort) + "/ipp/print"};
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    morv::test::RemoveAll(root_ / "tmp");
    Probe(uri, true);
    const std::string xml = ReadFile(InfoFile());
    int32_t count = 0;
    EXPECT_EQ(TrayAliases(xml, &count), (std::vector<int32_t>{201, 211, 121, 122, 100}));
    EXPECT_EQ(count, 5);
    EXPECT_NE(xml.find("<string>Torvi TRX 531</string>"), std::string::npos) << xml;
  }
}

TEST_F(NetworkWorld, NoMatchingServiceTouchesNothing) {
  WriteFile(Cache(kEscapedName), "cached");
  // No service of the type at all: the browse bound ends the run.
  Probe("socket://printer.local.:9100", false);

  PublishRawPrinter(kServiceName, "printer.local");
  // Another host, or a numeric address, is not the printer's host name.
  for (const char* uri : {"socket://other.local.:9100", "socket://127.0.0.1:9100"}) {
    Probe(uri, false);
  }
  EXPECT_TRUE(AskedURIs().empty());
  EXPECT_FALSE(Exists(root_ / "tmp"));
  EXPECT_EQ(ReadFile(Cache(kEscapedName)), "cached");
}

// Makes `depth` nested folders "d" under `top`, a file in the deepest.
void MakeDeepTree(const std::string& top, int depth) {
  ASSERT_TRUE(morv::test::MakeDirs(top));
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0);
  close(file);
  close(fd);
}

// A cache entry is removed whole down to a bound; a deeper tree (planted, the name coming from
// the network) is removed as far as the bound reaches, and the failure is said.
TEST_F(NetworkWorld, CacheEntryRemovalIsBoundedAndReportsFailure) {
  PublishRawPrinter(kServiceName, "printer.local");
  MakeDeepTree(Cache(kEscapedName), 10);
  Probe("socket://printer.local.:9100", false);
  EXPECT_FALSE(Exists(Cache(kEscapedName)));

  MakeDeepTree(Cache(kEscapedName), 1500);  // paths stay within PATH_MAX
  morv::test::ProcessOptions o;
  o.args = {"socket://printer.local.:9100"};
  o.env = {{"MORV_ROOT", root_.path()},
           {"LD_LIBRARY_PATH", morv::test::FakeLibDir()},
           {"MORV_FAKELIB_LOG", root_ / "fakelib.log"}};
  o.unset_env = {"MORV_SYSTEM_VERSION"};
  const auto r = world_.Run(morv::test::Program("DeviceInfoProbe"), o, std::chrono::seconds(60));
  EXPECT_TRUE(r.exit.exited && r.exit.status == 0);
  EXPECT_EQ(r.err, "DeviceInfoProbe: cannot remove the cache entry " + kEscapedName + " in " +
                       root_.path() + "/Library/Caches/Torvi/MORV/PrinterInfo/DNSSD/: " +
                       "it is more than 16 folders deep\n");
  EXPECT_TRUE(Exists(Cache(kEscapedName)));
  // The run goes on to the ticket all the same.
  EXPECT_EQ(AskedURIs().size(), 2u);
}

TEST_F(NetworkWorld, HostileServiceNamesRemoveNothingOutsideTheCache) {
  PublishRawPrinter("../../x", "up.local");
  PublishRawPrinter("..", "dots.local");
  // Where those names would lead from inside the cache folder.
  const std::string outside = root_ / "Library/Caches/Torvi/MORV/x";
  WriteFile(outside, "keep");
  WriteFile(Cache("keep"), "keep");

  Probe("socket://up.local.:9100", false);
  Probe("socket://dots.local.:9100", false);
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_EQ(ReadFile(Cache("keep")), "keep");
  // The run goes on to the ticket with the name it found.
  EXPECT_EQ(AskedURIs(), (std::vector<std::string>{"dnssd://../../x._printer._tcp.local./",
                                                   "dnssd://..._printer._tcp.local./"}));
}

}  // namespace
