// SPDX-License-Identifier: Apache-2.0
// The Debian package from build to purge, on this machine: scripts/package builds it without
// touching the tree; its file list, owners and modes; lintian; `dpkg -i`; a private cupsd that
// sees the installed backend and descriptions and prints through them; `dpkg -r` and `dpkg -P`
// leave nothing of ours. Skips when the package is already on the machine; purges whatever it
// installed, also when a step fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/cups_world.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morv::test::ProcessOptions;
using morv::test::RunResult;

constexpr char kPackage[] = "printer-driver-morv";
const std::string kServerBin = MORV_CUPS_SERVERBIN_DIR;
constexpr char kPlotterName[] = "Plotter";
constexpr char kPlotterGuid[] = "0123456789abcdef";
constexpr char kPlotterUri[] = "morvbe://Plotter/0123456789abcdef/?fw";

RunResult Sh(const std::string& command, std::chrono::seconds timeout = 120s) {
  ProcessOptions options;
  options.args = {"-c", command};
  options.env["LC_ALL"] = "C";
  return morv::test::Run("/bin/sh", options, "", timeout);
}

bool Ok(const RunResult& r) {
  return r.exit.exited && r.exit.status == 0;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// dpkg's state for the package: "" when it has never been or is purged.
std::string PackageStatus() {
  const RunResult r = Sh(std::string("dpkg-query -W -f='${db:Status-Abbrev}' ") + kPackage);
  return Ok(r) ? r.out : "";
}

// dpkg -i/-r/-P, waiting while another dpkg or apt holds the lock.
RunResult Dpkg(const std::string& args) {
  RunResult r;
  for (int attempt = 0; attempt < 60; ++attempt) {
    r = Sh("dpkg " + args, 300s);
    if (Ok(r) || r.err.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(2s);
  }
  return r;
}

// Every path whose name says it is ours, without following links: under /etc, /usr, /var/lib
// and /Library, and the printer-information folder in /tmp (other tests keep their own
// folders in /tmp while this one runs).
std::set<std::string> OurPaths() {
  static const std::regex ours("morv|torvi|yro", std::regex::icase);
  std::set<std::string> found;
  for (const char* root : {"/etc", "/usr", "/var/lib", "/Library"}) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (std::regex_search(it->path().filename().string(), ours)) found.insert(it->path());
    }
  }
  for (const char* path : {"/Library", "/tmp/YroTemp"}) {
    if (morv::test::Exists(path)) found.insert(path);
  }
  return found;
}

struct Entry {
  std::string mode;  // as ls shows it
  std::string owner;
};

// dpkg-deb -c: path (without the leading ".") -> mode and owner.
std::map<std::string, Entry> Contents(const std::string& deb) {
  std::map<std::string, Entry> entries;
  const RunResult r = Sh("dpkg-deb -c " + Quote(deb));
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> std::ws;
    // The rest of the line is the path, blanks and all (the preview application's bundle has
    // them); a link's line goes on with " -> TARGET".
    std::getline(fields, path);
    if (const auto arrow = path.find(" -> "); mode.starts_with("l") && arrow != std::string::npos) {
      path.erase(arrow);
    }
    if (path.starts_with(".")) path.erase(0, 1);
    if (path.size() > 1 && path.ends_with("/")) path.pop_back();
    entries[path] = {mode, owner};
  }
  return entries;
}

// Purges the package at the end of the test if this test installed it.
class InstallGuard {
 public:
  ~InstallGuard() {
    if (armed_ && !PackageStatus().empty()) {
      const RunResult r = Dpkg(std::string("--purge ") + kPackage);
      if (!Ok(r)) ADD_FAILURE() << "could not purge " << kPackage << ": " << r.out << r.err;
    }
  }
  void Arm() { armed_ = true; }

 private:
  bool armed_ = false;
};

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "installs a package: needs root";
    const std::string status = PackageStatus();
    if (!status.empty() && !status.starts_with("un")) {
      GTEST_SKIP() << kPackage << " is on this machine (" << status << "); left alone";
    }
    multiarch_ = Sh("dpkg-architecture -qDEB_HOST_MULTIARCH").out;
    while (!multiarch_.empty() && multiarch_.back() == '\n') multiarch_.pop_back();
    ASSERT_FALSE(multiarch_.empty());
  }

  std::string multiarch_;
  morv::test::TempDir out_;
};

TEST_F(Package, BuildsInstallsServesCupsAndRemovesWithoutATrace) {
  const std::string source = morv::test::SourceDir();
  const std::set<std::string> before = OurPaths();

  // Built from a copy: nothing of a package build appears in the tree.
  {
    ProcessOptions options;
    options.args = {source + "/scripts/package", out_.path()};
    const RunResult built = morv::test::Run("/bin/bash", options, "", 3000s);
    ASSERT_TRUE(Ok(built)) << built.out << built.err << morv::test::ReadFile(out_ / "build.log");
    for (const char* left : {"debian/.debhelper", "debian/files", "debian/printer-driver-morv",
                             "debian/debhelper-build-stamp", "obj-x86_64-linux-gnu"}) {
      EXPECT_FALSE(morv::test::Exists(source + "/" + left)) << left;
    }
  }
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out_.path())) {
    const std::string name = entry.path().filename();
    if (name.starts_with(std::string(kPackage) + "_") && name.ends_with(".deb")) deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << "no " << kPackage << " .deb in " << out_.path();

  // File list, owners and modes.
  const auto contents = Contents(deb);
  const std::string libdir = "/usr/lib/" + multiarch_ + "/morv";
  const std::map<std::string, std::string> expected = {
      // Not executable by others: cupsd runs it as root.
      {kServerBin + "/backend/morvbe", "-rwxr--r--"},
      {kServerBin + "/filter/morvpassthru", "-rwxr-xr-x"},
      {"/usr/share/ppd/morv/morv-passthrough.ppd", "-rw-r--r--"},
      {libdir + "/libMORVCommonLib.so", "-rw-r--r--"},
      {libdir + "/libMORVCommonLib-tickets.so", "-rw-r--r--"},
      {"/usr/libexec/morv/HandoffWatcher", "-rwxr-xr-x"},
      {"/usr/libexec/morv/DeviceInfoProbe", "-rwxr-xr-x"},
      {"/usr/libexec/morv/PPDAmender", "-rwxr-xr-x"},
      {"/usr/libexec/morv/AddressInfoProbe", "-rwxr-xr-x"},
      {"/Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch", "-rwxr-xr-x"},
      {"/Library/Printers/Torvi/MORV/ConfigUIs", "drwxr-xr-x"},
      {"/Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app/Contents/MacOS/"
       "Torvi Yro Preview",
       "-rwxr-xr-x"},
      {"/Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app/Contents/Info.plist",
       "-rw-r--r--"},
      {"/Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app/Contents/PkgInfo",
       "-rw-r--r--"},
      {"/usr/lib/tmpfiles.d/printer-driver-morv.conf", "-rw-r--r--"},
      {"/usr/lib/systemd/user/morv-handoff-watcher.service", "-rw-r--r--"},
      {"/usr/libexec/morv/PreviewAgent", "-rwxr-xr-x"},
      {"/usr/lib/systemd/user/morv-preview-agent.service", "-rw-r--r--"},
      {"/usr/share/morv/morv-preview-policy.conf", "-rw-r--r--"},
      {"/usr/share/morv/morv-preview-mode.ppd", "-rw-r--r--"},
  };
  for (const auto& [path, mode] : expected) {
    SCOPED_TRACE(path);
    const auto it = contents.find(path);
    ASSERT_NE(it, contents.end());
    EXPECT_EQ(it->second.mode, mode);
  }
  // Every description of cups/ is shipped.
  for (const auto& entry : fs::directory_iterator(source + "/cups")) {
    if (entry.path().extension() != ".ppd") continue;
    EXPECT_TRUE(contents.count("/usr/share/ppd/morv/" + entry.path().filename().string()))
        << entry.path();
  }
  for (const auto& [path, entry] : contents) {
    SCOPED_TRACE(path);
    EXPECT_EQ(entry.owner, "root/root");
    EXPECT_TRUE(path == "/" || path == "/usr" || path.starts_with("/usr/") ||
                path.starts_with("/Library"));
    EXPECT_FALSE(entry.mode[0] != 'l' && (entry.mode[5] == 'w' || entry.mode[8] == 'w'))
        << entry.mode;
    EXPECT_FALSE(path.starts_with("/usr/include") || path.ends_with(".a"));
  }

  // lintian: no error and no warning that is not overridden with its reason.
  {
    const RunResult lint = Sh("lintian --fail-on error,warning " + Quote(deb), 900s);
    EXPECT_TRUE(Ok(lint)) << lint.out << lint.err;
    EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
    EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
  }

  // Installed on this machine.
  InstallGuard guard;
  guard.Arm();
  {
    const RunResult installed = Dpkg("-i " + Quote(deb));
    ASSERT_TRUE(Ok(installed)) << installed.out << installed.err;
    ASSERT_TRUE(PackageStatus().starts_with("ii")) << PackageStatus();
  }
  struct stat st {};
  ASSERT_EQ(stat((kServerBin + "/backend/morvbe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0744u);
  EXPECT_EQ(st.st_uid, 0u);
  // The watcher's user service is enabled for graphical sessions.
  EXPECT_TRUE(morv::test::Exists(
      "/etc/systemd/user/graphical-session.target.wants/morv-handoff-watcher.service"));
  EXPECT_TRUE(morv::test::Exists(
      "/etc/systemd/user/graphical-session.target.wants/morv-preview-agent.service"));
  // The tmpfiles entry made the shared folders sticky and open to all.
  if (Ok(Sh("command -v systemd-tmpfiles"))) {
    for (const char* dir : {"/Library/Caches/Torvi/MORV/YroPreview/Temp", "/tmp/YroTemp"}) {
      SCOPED_TRACE(dir);
      ASSERT_EQ(lstat(dir, &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 01777u);
      EXPECT_EQ(st.st_uid, 0u);
    }
  }

  // A cupsd with the installed driver lists the backend's printer and every description, and
  // a job goes through the installed filter and backend (which find their library through
  // their RUNPATH) to the printer byte for byte.
  {
    setenv("CUPS_WORLD_INSTALLED", "1", 1);
    morv::test::cupsworld::CupsWorld world(
        {"--printer", std::string(kPlotterName) + "=" + kPlotterGuid});
    unsetenv("CUPS_WORLD_INSTALLED");
    ASSERT_TRUE(world.started()) << world.start_output();
    EXPECT_EQ(world.Var("PPD_SCHEME"), "lsb/usr/morv/");

    const RunResult devices = world.Client("lpinfo", {"-v"});
    EXPECT_NE(devices.out.find(std::string("direct ") + kPlotterUri), std::string::npos)
        << devices.out << devices.err << world.ErrorLog();
    const RunResult models = world.Client("lpinfo", {"-m"});
    for (const auto& [path, entry] : contents) {
      if (!path.starts_with("/usr/share/ppd/morv/")) continue;
      const std::string name = "lsb/usr/morv/" + path.substr(path.rfind('/') + 1) + " ";
      EXPECT_NE(models.out.find(name), std::string::npos) << name << models.out << models.err;
    }

    const RunResult added = world.Client(
        "lpadmin", {"-p", "plotter", "-v", kPlotterUri, "-m", "lsb/usr/morv/morv-passthrough.ppd",
                    "-o", "printer-error-policy=abort-job", "-E"});
    ASSERT_TRUE(Ok(added)) << added.out << added.err << world.ErrorLog();
    morv::test::TempDir files;
    const std::string data = morv::test::cupsworld::PatternBytes(300000, 5);
    ASSERT_TRUE(morv::test::WriteFile(files / "job.prn", data));
    chmod(files.path().c_str(), 0755);
    chmod((files / "job.prn").c_str(), 0644);
    const int id = world.Print("plotter", files / "job.prn");
    ASSERT_GT(id, 0);
    EXPECT_EQ(world.WaitJobDone(id, 120), morv::test::cupsworld::kJobCompleted) << world.ErrorLog();
    ASSERT_EQ(world.LastEndedJob(), 1) << world.ErrorLog();
    EXPECT_TRUE(world.ReceivedData(1) == data) << "the printer received other bytes";
  }

  // Removed: none of the package's files are left, nor the empty folders it made.
  {
    const RunResult removed = Dpkg(std::string("--remove ") + kPackage);
    ASSERT_TRUE(Ok(removed)) << removed.out << removed.err;
    for (const auto& [path, entry] : contents) {
      if (path == "/" || (path.starts_with("/usr") && path.find("morv") == std::string::npos))
        continue;
      EXPECT_FALSE(morv::test::Exists(path)) << path;
    }
    for (const char* dir : {"/Library", "/tmp/YroTemp", "/usr/libexec/morv"}) {
      if (!before.count(dir)) {
        EXPECT_FALSE(morv::test::Exists(dir)) << dir;
      }
    }
  }

  // Purged: nothing of ours anywhere, the service's enablement included.
  {
    const RunResult purged = Dpkg(std::string("--purge ") + kPackage);
    ASSERT_TRUE(Ok(purged)) << purged.out << purged.err;
    EXPECT_EQ(PackageStatus(), "");
    std::vector<std::string> left;
    for (const std::string& path : OurPaths()) {
      if (!before.count(path)) left.push_back(path);
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
  }
}

}  // namespace
