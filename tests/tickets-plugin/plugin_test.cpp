// SPDX-License-Identifier: Apache-2.0
// The ticket plug-in: libMORVCommonLib.so loads it on the first "Network" ticket request, from
// its own folder only, and goes on without it (tickets fail cleanly, the backend prints). Each
// case runs copies of the built library and plug-in laid out in folders of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using morv::test::LibDir;
using morv::test::Program;
using morv::test::TempDir;

constexpr const char* kLib = "libMORVCommonLib.so";
constexpr const char* kPlugin = "libMORVCommonLib-tickets.so";
// Nothing listens on port 1: with the plug-in the ticket fails as a printer that does not answer.
constexpr const char* kClosedPrinter = "ipp://127.0.0.1:1/ipp/print";

void CopyInto(const std::string& file, const std::string& dir) {
  fs::create_directories(dir);
  fs::copy_file(LibDir() + "/" + file, dir + "/" + file, fs::copy_options::overwrite_existing);
}

// ticket_probe's "key=value" lines.
std::map<std::string, std::string> Probe(const std::string& library_path, const std::string& cwd,
                                         const std::string& type, const std::string& address,
                                         std::string* err = nullptr) {
  morv::test::ProcessOptions options;
  options.args = {type, address};
  options.env["LD_LIBRARY_PATH"] = library_path;
  options.cwd = cwd;
  const auto run = morv::test::Run(Program("ticket_probe"), options);
  EXPECT_TRUE(run.exit.exited && run.exit.status == 0) << run.out << run.err;
  if (err != nullptr) *err = run.err;
  std::map<std::string, std::string> lines;
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = std::min(run.out.find('\n', at), run.out.size());
    const std::string line = run.out.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return lines;
}

TEST(TicketPlugin, LoadsOnFirstNetworkTicketFromTheLibrarysFolder) {
  TempDir dir;
  CopyInto(kLib, dir / "lib");
  CopyInto(kPlugin, dir / "lib");
  const auto lines = Probe(dir / "lib", dir.path(), "Network", kClosedPrinter);
  EXPECT_EQ(lines.at("lib"), dir / "lib/" + kLib);
  EXPECT_EQ(lines.at("before"), "none");
  EXPECT_EQ(lines.at("result"), "-3150 ticket=no");
  EXPECT_EQ(lines.at("xml"), "-50");
  EXPECT_EQ(lines.at("after"), "cups,plugin");
  EXPECT_EQ(lines.at("plugin"), dir / "lib/" + kPlugin);
}

TEST(TicketPlugin, FireWireTicketsLoadNothing) {
  TempDir dir;
  CopyInto(kLib, dir / "lib");
  CopyInto(kPlugin, dir / "lib");
  const auto lines = Probe(dir / "lib", dir.path(), "FireWire", "\x01\x23\x45\x67\x89\xab\xcd\xef");
  EXPECT_EQ(lines.at("result"), "10511 ticket=no");
  EXPECT_EQ(lines.at("after"), "none");
}

// Without a usable plug-in beside the library: no ticket, result 10599, and no plug-in taken
// from the search path or the working folder instead. A library found through a relative
// search path entry has no known folder of its own, so it loads no plug-in either.
TEST(TicketPlugin, WithoutItsOwnPluginTicketsFailCleanly) {
  struct Case {
    const char* name;
    const char* beside_library;  // what lies at lib/<plug-in name>; null for the real plug-in
    bool relative_search_path;
  } cases[] = {
      {"missing", "", false},
      {"not a shared object", "not a plug-in\n", false},
      {"library found relative to the working folder", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyInto(kLib, dir / "lib");
    if (c.beside_library == nullptr) {
      CopyInto(kPlugin, dir / "lib");
    } else if (*c.beside_library != '\0') {
      ASSERT_TRUE(morv::test::WriteFile(dir / "lib/" + kPlugin, c.beside_library));
    }
    CopyInto(kPlugin, dir / "elsewhere");  // on the search path and the working folder
    const std::string search_path =
        c.relative_search_path ? "../lib:../elsewhere" : dir / "lib:" + dir / "elsewhere";
    std::string err;
    const auto lines = Probe(search_path, dir / "elsewhere", "Network", kClosedPrinter, &err);
    EXPECT_EQ(lines.at("lib"), (c.relative_search_path ? "../lib/" : dir / "lib/") + kLib);
    EXPECT_EQ(lines.at("result"), "10599 ticket=no");
    EXPECT_EQ(lines.at("xml"), "-50");
    EXPECT_EQ(lines.at("after"), "none");
    EXPECT_EQ(err, "") << "the library never prints";
  }
}

TEST(TicketPlugin, BackendPrintsWithoutIt) {
  TempDir dir;
  CopyInto(kLib, dir / "lib");
  const std::string entry = dir / "root/run/MORV/IORegistry/fw0";
  ASSERT_TRUE(morv::test::MakeDirs(entry + "/unit0/lun0"));
  ASSERT_TRUE(morv::test::WriteFile(entry + "/GUID", "\x01\x23\x45\x67\x89\xab\xcd\xef"));
  ASSERT_TRUE(morv::test::WriteFile(entry + "/unit0/Printer_Name", "Plotter"));
  ASSERT_TRUE(morv::test::WriteFile(entry + "/unit0/lun0/IOClass",
                                    "torvins_MORV_iokit_FWPrintClassDriverLUN\n"));
  const std::string node = entry + "/unit0/lun0/data";
  ASSERT_TRUE(morv::test::WriteFile(node, ""));

  std::string job;
  for (int i = 0; i < 5000; ++i) job += "line " + std::to_string(i) + "\n";
  morv::test::ProcessOptions options;
  options.argv0 = "morvbe://Plotter/efcdab8967452301/?fw";
  options.args = {"1", "user", "title", "1", ""};
  options.env["MORV_ROOT"] = dir / "root";
  options.env["LD_LIBRARY_PATH"] = dir / "lib";
  const auto run = morv::test::Run(Program("morvbe"), options, job);
  EXPECT_TRUE(run.exit.exited && run.exit.status == 0) << run.err;
  EXPECT_EQ(morv::test::ReadFile(node), job);
  EXPECT_EQ(run.err.find("libMORVCommonLib"), std::string::npos) << run.err;
}

// What the library and the backend load at start: none of the plug-in's libraries.
TEST(TicketPlugin, LibraryAndBackendNeedNoTicketLibraries) {
  for (const std::string& file : {LibDir() + "/" + kLib, Program("morvbe")}) {
    SCOPED_TRACE(file);
    morv::test::ProcessOptions options;
    options.args = {"-d", file};
    const auto run = morv::test::Run("/usr/bin/readelf", options);
    ASSERT_EQ(run.exit.status, 0) << run.err;
    for (const char* lib : {"libcups", "libavahi", "libplist", "libgnutls", "libsystemd"}) {
      EXPECT_EQ(run.out.find(std::string("[") + lib), std::string::npos) << lib;
    }
  }
}

}  // namespace
