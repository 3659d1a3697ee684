// SPDX-License-Identifier: Apache-2.0
// YroPreviewLaunch as a process, against a private session bus and the preview application
// stand-in (a copy of its bundle beside the fake application path given as argument 0).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "platform/notification_center.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"

namespace {

using morv::test::TempDir;

constexpr char kJobObject[] = "MORVExtraKitLaunchObserver";
constexpr char kBundleName[] = "Torvi Yro Preview.app";
constexpr char kExecutableName[] = "Torvi Yro Preview";

const std::string kModeKey = "com.apple.print.PrintSettings.kPreviewMode..n.";
const std::string kNameKey = "com.apple.print.PrintSettings.kYroPreviewNotifName";
const std::string kFreeNameKey = "com.apple.print.PrintSettings.kYroPreviewFreeLayoutNotifName";

/// The option text of a preview job; `extra` is appended as it is.
std::string Options(const std::string& mode, const std::string& extra = "") {
  return "com.apple.print.JobInfo.PMJobName=Report " + kModeKey + "=" + mode + " " + kNameKey +
         "=YroJob copies=2 media='A4 Roll'" + extra;
}

/// One test world: a session bus, a test root with the installation folder, a record file.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    ASSERT_TRUE(morv::test::MakeDirs(root_ + std::string(morv::paths::kInstallationFolder)));
  }

  void TearDown() override {
    // Applications started by the launcher are not our children: stop them by their pid.
    for (const std::string& line : Records("started")) {
      const size_t at = line.find("\"pid\":");
      if (at != std::string::npos) kill(std::atoi(line.c_str() + at + 6), SIGTERM);
    }
  }

  /// Copies the stand-in's bundle into `folder` (made as needed); the path of the copy.
  std::string CopyBundle(const std::string& folder) {
    morv::test::MakeDirs(folder);
    const std::string copy = folder + "/" + kBundleName;
    std::filesystem::copy(MORV_PREVIEW_APP_BUNDLE, copy, std::filesystem::copy_options::recursive);
    return copy;
  }

  std::map<std::string, std::string> Env() const {
    auto env = env_;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    env["MORV_ROOT"] = root_;
    env["MORV_PREVIEW_RECORD"] = record_;
    return env;
  }

  /// Runs the launcher with `argv0` and `args`; it must end with 0 and print nothing.
  void RunLauncher(const std::string& argv0, const std::vector<std::string>& args) {
    morv::test::ProcessOptions options;
    options.argv0 = argv0;
    options.args = args;
    options.env = Env();
    morv::test::RunResult result = morv::test::Run(morv::test::Program("YroPreviewLaunch"), options,
                                                   "", std::chrono::seconds(60));
    EXPECT_TRUE(result.exit.exited);
    EXPECT_EQ(result.exit.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  /// Starts the launcher with `argv0` and `args` without waiting for its end.
  std::unique_ptr<morv::test::Process> StartLauncher(const std::string& argv0,
                                                     const std::vector<std::string>& args) {
    morv::test::ProcessOptions options;
    options.argv0 = argv0;
    options.args = args;
    options.env = Env();
    return std::make_unique<morv::test::Process>(morv::test::Program("YroPreviewLaunch"), options);
  }

  /// Runs busctl on the test's bus with `args`; true when it ended with 0.
  bool Busctl(const std::vector<std::string>& args) {
    morv::test::ProcessOptions options;
    options.args = {"--address=" + bus_.address()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    const morv::test::RunResult result = morv::test::Run("/usr/bin/busctl", options);
    EXPECT_EQ(result.err, "");
    return result.exit.exited && result.exit.status == 0;
  }

  /// Starts the application copy at `bundle` directly and waits for its wake-up.
  std::unique_ptr<morv::test::Process> StartApp(const std::string& bundle) {
    morv::test::ProcessOptions options;
    options.env = Env();
    auto app = std::make_unique<morv::test::Process>(bundle + "/Contents/MacOS/" + kExecutableName,
                                                     options);
    const size_t before = Records("wakeup").size();
    EXPECT_TRUE(morv::test::WaitUntil([&] { return Records("wakeup").size() > before; }));
    return app;
  }

  /// The record lines of one event.
  std::vector<std::string> Records(const std::string& event) const {
    std::vector<std::string> lines;
    const std::string all = morv::test::ReadFile(record_);
    const std::string tag = "{\"event\":\"" + event + "\"";
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      if (line.starts_with(tag)) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  /// Job records once a marker posted now has come through: whatever the launcher posted
  /// before it ended has been delivered by then. Without a running application there is
  /// nobody to record anything.
  std::vector<std::string> JobsAfterMarker() {
    if (Records("started").empty()) return Records("job");
    auto center = morv::platform::NotificationCenter::Distributed();
    EXPECT_TRUE(center);
    if (!center) return {};
    const auto markers = [&] {
      size_t count = 0;
      for (const auto& line : Records("job")) {
        if (line.find("\"name\":\"Marker\"") != std::string::npos) ++count;
      }
      return count;
    };
    const size_t before = markers();
    EXPECT_EQ(center->Post("Marker", kJobObject, {}), 0);
    EXPECT_TRUE(morv::test::WaitUntil([&] { return markers() > before; }));
    std::vector<std::string> jobs;
    for (const auto& line : Records("job")) {
      if (line.find("\"name\":\"Marker\"") == std::string::npos) jobs.push_back(line);
    }
    return jobs;
  }

  /// A folder below the test folder in which the bundle's path has exactly `length` bytes.
  std::string FolderForBundlePathOfLength(size_t length) const {
    const size_t folder_length = length - 1 - std::string(kBundleName).size();
    std::string folder = apps_;
    while (folder.size() < folder_length) {
      // Components of at most 200 bytes, none empty: a slash and at least one byte remain.
      const size_t left = folder_length - folder.size() - 1;
      size_t chunk = std::min<size_t>(left, 200);
      if (left - chunk == 1) --chunk;
      folder += "/" + std::string(chunk, 'd');
    }
    EXPECT_EQ(folder.size() + 1 + std::string(kBundleName).size(), length);
    return folder;
  }

  TempDir dir_;
  morv::test::SessionBus bus_{dir_.path()};
  std::string root_ = dir_ / "root";
  std::string record_ = dir_ / "record.jsonl";
  std::string apps_ = dir_ / "apps";
  std::map<std::string, std::string> env_;
};

/// The record line's text from `key` to the end of the line.
std::string From(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? "" : line.substr(at);
}

TEST_F(Launcher, StartsTheApplicationAwaitsItsWakeupAndPostsTheJob) {
  const std::string bundle = CopyBundle(apps_);
  RunLauncher(apps_ + "/Preview", {"Report", Options("1"), "/spool/Report.pdf"});

  const auto started = Records("started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(
      started[0].find("\"executable\":\"" + bundle + "/Contents/MacOS/" + kExecutableName + "\""),
      std::string::npos);
  const auto jobs = JobsAfterMarker();
  ASSERT_EQ(jobs.size(), 1u);
  const std::string job = From(jobs[0], "\"name\"");
  EXPECT_EQ(job.substr(0, job.find(",\"time_ns\"")),
            "\"name\":\"YroJob\",\"object\":\"MORVExtraKitLaunchObserver\",\"userInfo\":{"
            "\"MORVExtraKitCUPSOption\":{\"com.apple.print.JobInfo.PMJobName\":\"Report\","
            "\"com.apple.print.PrintSettings.kPreviewMode..n.\":\"1\","
            "\"com.apple.print.PrintSettings.kYroPreviewNotifName\":\"YroJob\",\"copies\":\"2\","
            "\"media\":\"A4 Roll\"},\"MORVExtraKitDocumentName\":\"Report\","
            "\"MORVExtraKitPDFPath\":\"/spool/Report.pdf\"}");
  // Delivered to the application the launcher started.
  EXPECT_EQ(From(jobs[0], "\"pid\":"), From(started[0], "\"pid\":"));
}

TEST_F(Launcher, RunningApplicationGetsTheJobWithoutASecondStart) {
  auto app = StartApp(CopyBundle(apps_));
  RunLauncher(apps_ + "/Preview", {"Report", Options("1"), "/spool/Report.pdf"});
  EXPECT_EQ(JobsAfterMarker().size(), 1u);
  EXPECT_EQ(Records("started").size(), 1u);
}

TEST_F(Launcher, CopyElsewhereDoesNotCountAsRunning) {
  auto other = StartApp(CopyBundle(dir_ / "elsewhere"));
  const std::string bundle = CopyBundle(apps_);
  RunLauncher(apps_ + "/Preview", {"Report", Options("1"), "/spool/Report.pdf"});
  const auto started = Records("started");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_NE(started[1].find(bundle), std::string::npos);
}

// The job's options decide the name, or that nothing is posted (application running).
TEST_F(Launcher, NotificationNameFollowsThePreviewMode) {
  struct Case {
    std::string options;
    std::string posted_name;  // empty: nothing posted
  };
  const std::vector<Case> cases = {
      {Options("1", " " + kFreeNameKey + "=YroFree"), "YroJob"},
      {Options("2", " " + kFreeNameKey + "=YroFree"), "YroFree"},
      {Options("2"), ""},  // the free-layout name is missing, the other one does not stand in
      {Options("0"), ""},
      {Options("1 "), "YroJob"},  // the parser drops the blank
      {Options("'1 '"), ""},
      {"copies=2", ""},
      {"", ""},
  };
  auto app = StartApp(CopyBundle(apps_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The record keeps its "started" line, so each look waits for the application's marker.
    const size_t before = JobsAfterMarker().size();
    RunLauncher(apps_ + "/Preview", {"Report", c.options, "/spool/Report.pdf"});
    auto jobs = JobsAfterMarker();
    jobs.erase(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.posted_name.empty()) {
      EXPECT_TRUE(jobs.empty());
    } else {
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_NE(jobs[0].find("\"name\":\"" + c.posted_name + "\""), std::string::npos);
    }
  }
}

TEST_F(Launcher, TextThatIsNotUtf8IsLeftOut) {
  auto app = StartApp(CopyBundle(apps_));
  RunLauncher(apps_ + "/Preview",
              {"Bad\xFF", Options("1", " bad=\xC3 good=\xC3\xA9"), "/spool/Bad\xFF.pdf"});
  const auto jobs = JobsAfterMarker();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].find("MORVExtraKitDocumentName"), std::string::npos);
  EXPECT_EQ(jobs[0].find("MORVExtraKitPDFPath"), std::string::npos);
  EXPECT_EQ(jobs[0].find("\"bad\""), std::string::npos);
  EXPECT_NE(jobs[0].find("\"good\":\"\xC3\xA9\""), std::string::npos);
}

// A FIFO in place of Info.plist is passed over instead of blocking the launcher: PkgInfo and
// the bundle's name still give the application, which is started and gets the job.
TEST_F(Launcher, FifoInfoPlistDoesNotBlock) {
  const std::string bundle = CopyBundle(apps_);
  const std::string info = bundle + "/Contents/Info.plist";
  ASSERT_EQ(unlink(info.c_str()), 0);
  ASSERT_EQ(mkfifo(info.c_str(), 0644), 0);
  RunLauncher(apps_ + "/Preview", {"Report", Options("1"), "/spool/Report.pdf"});
  EXPECT_EQ(Records("started").size(), 1u);
  EXPECT_EQ(JobsAfterMarker().size(), 1u);
}

TEST_F(Launcher, BundlePathOf1023BytesIsStarted) {
  const std::string folder = FolderForBundlePathOfLength(1023);
  CopyBundle(folder);
  RunLauncher(folder + "/Preview", {"Report", Options("1"), "/spool/Report.pdf"});
  EXPECT_EQ(Records("started").size(), 1u);
  EXPECT_EQ(JobsAfterMarker().size(), 1u);
}

TEST_F(Launcher, ThreeArgumentsStartTheApplicationButPostNothing) {
  CopyBundle(apps_);
  RunLauncher(apps_ + "/Preview", {"Report", Options("1")});
  // The application records its wake-up only after posting it.
  EXPECT_TRUE(morv::test::WaitUntil([&] { return Records("wakeup").size() == 1; }));
  EXPECT_TRUE(JobsAfterMarker().empty());
}

TEST_F(Launcher, BundlePathWithBlanksAndQuotesIsStartedAsItIs) {
  const std::string folder = dir_ / "it's a \"quoted\" $(folder) ;x";
  const std::string bundle = CopyBundle(folder);
  RunLauncher(folder + "/Preview", {"Report", Options("1"), "/spool/Report.pdf"});
  const auto started = Records("started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(JobsAfterMarker().size(), 1u);
}

// Runs that end at once: nothing is started, nothing posted.
TEST_F(Launcher, EndsAtOnceWithoutInstallationOrUsableArgumentZero) {
  CopyBundle(apps_);
  struct Case {
    const char* what;
    bool installed;
    std::string argv0;
  };
  const std::vector<Case> cases = {
      {"no installation folder", false, apps_ + "/Preview"},
      {"argument 0 not UTF-8", true, apps_ + "/Preview\xFF/x"},
      {"empty argument 0", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    morv::test::RemoveAll(root_);
    if (c.installed) {
      morv::test::MakeDirs(root_ + std::string(morv::paths::kInstallationFolder));
    }
    RunLauncher(c.argv0, {"Report", Options("1"), "/spool/Report.pdf"});
    EXPECT_TRUE(Records("started").empty());
    EXPECT_TRUE(JobsAfterMarker().empty());
  }
}

// Runs that wait out the whole time-out (about ten seconds) and post nothing.
struct TimeoutCase {
  const char* what;
  std::map<std::string, std::string> env;
  bool long_path;
  bool app_starts;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
  *os << c.what;
}

class LauncherTimeout : public Launcher, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(LauncherTimeout, PostsNothing) {
  const TimeoutCase& c = GetParam();
  env_ = c.env;
  // A bundle path of 1024 bytes does not fit the start's buffer with its terminating zero.
  const std::string folder = c.long_path ? FolderForBundlePathOfLength(1024) : apps_;
  CopyBundle(folder);
  RunLauncher(folder + "/Preview", {"Report", Options("1"), "/spool/Report.pdf"});
  EXPECT_EQ(Records("started").size(), c.app_starts ? 1u : 0u);
  EXPECT_TRUE(JobsAfterMarker().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherTimeout,
    ::testing::Values(TimeoutCase{"no_wakeup", {{"MORV_PREVIEW_WAKEUP", "0"}}, false, true},
                      TimeoutCase{
                          "wakeup_with_another_object",
                          {{"MORV_PREVIEW_WAKEUP_OBJECT", "MORVExtraKitAddNestingAppWakeUp"}},
                          false,
                          true},
                      TimeoutCase{"bundle_path_too_long", {}, true, false}),
    [](const auto& info) { return std::string(info.param.what); });

// The job as a bus monitor outside our code reads it: a broadcast signal with the path,
// interface, member, signature and values the protocol fixes.
TEST_F(Launcher, BusMonitorReadsThePostedJob) {
  auto app = StartApp(CopyBundle(apps_));
  morv::test::ProcessOptions options;
  options.args = {"--address=" + bus_.address(), "monitor", "--json=short",
                  "--match=type='signal',member='Notification'"};
  morv::test::Process monitor("/usr/bin/busctl", options);
  ASSERT_TRUE(morv::test::WaitUntil([&] {
    return monitor.Stderr().find("Monitoring bus message stream.") != std::string::npos;
  }));

  RunLauncher(apps_ + "/Preview",
              {"Bericht \"5\"", Options("1", " title=Größe"), "/spool/Bericht 5.pdf"});
  std::string signal;
  ASSERT_TRUE(morv::test::WaitUntil([&] {
    const std::string out = monitor.Stdout();
    const size_t at = out.find("\"MORVExtraKitLaunchObserver\"");
    if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
    const size_t start = out.rfind('\n', at) + 1;  // npos + 1 == 0 for the first line
    signal = out.substr(start, out.find('\n', at) - start);
    return true;
  })) << monitor.Stdout()
      << monitor.Stderr();
  monitor.Signal(SIGTERM);
  monitor.Wait(std::chrono::seconds(10));

  EXPECT_TRUE(signal.starts_with("{\"type\":\"signal\",")) << signal;
  EXPECT_EQ(signal.find("\"destination\""), std::string::npos) << signal;  // a broadcast
  EXPECT_EQ(
      From(signal, "\"path\""),
      "\"path\":\"/org/morv/DistributedNotificationCenter\","
      "\"interface\":\"org.morv.DistributedNotificationCenter\","
      "\"member\":\"Notification\","
      "\"payload\":{\"type\":\"ssa{sv}\",\"data\":[\"YroJob\",\"MORVExtraKitLaunchObserver\",{"
      "\"MORVExtraKitCUPSOption\":{\"type\":\"a{sv}\",\"data\":{"
      "\"com.apple.print.JobInfo.PMJobName\":{\"type\":\"s\",\"data\":\"Report\"},"
      "\"com.apple.print.PrintSettings.kPreviewMode..n.\":{\"type\":\"s\",\"data\":\"1\"},"
      "\"com.apple.print.PrintSettings.kYroPreviewNotifName\":{\"type\":\"s\","
      "\"data\":\"YroJob\"},"
      "\"copies\":{\"type\":\"s\",\"data\":\"2\"},"
      "\"media\":{\"type\":\"s\",\"data\":\"A4 Roll\"},"
      "\"title\":{\"type\":\"s\",\"data\":\"Größe\"}}},"
      "\"MORVExtraKitDocumentName\":{\"type\":\"s\",\"data\":\"Bericht \\\"5\\\"\"},"
      "\"MORVExtraKitPDFPath\":{\"type\":\"s\",\"data\":\"/spool/Bericht 5.pdf\"}}]}}");
}

// A wake-up sent by busctl is accepted; signals that differ from it in path, interface,
// member, signature or object are not.
TEST_F(Launcher, WakeupEmittedWithBusctlIsAccepted) {
  env_ = {{"MORV_PREVIEW_WAKEUP", "0"}};  // the application never wakes the launcher itself
  CopyBundle(apps_);
  auto launcher = StartLauncher(apps_ + "/Preview", {"Report", Options("1"), "/spool/R.pdf"});
  // The launcher observes before it starts the application.
  ASSERT_TRUE(morv::test::WaitUntil([&] { return !Records("started").empty(); }));

  const std::string path = "/org/morv/DistributedNotificationCenter";
  const std::string interface = "org.morv.DistributedNotificationCenter";
  const std::string name = "MORVExtraKitNotification";
  const std::string object = "MORVExtraKitAddNestingAppWakeup";
  const std::vector<std::vector<std::string>> not_wakeups = {
      {"emit", "/org/morv/Other", interface, "Notification", "ssa{sv}", name, object, "0"},
      {"emit", path, "org.morv.Other", "Notification", "ssa{sv}", name, object, "0"},
      {"emit", path, interface, "Other", "ssa{sv}", name, object, "0"},
      {"emit", path, interface, "Notification", "ss", name, object},
      {"emit", path, interface, "Notification", "ssa{sv}", name, "Other", "0"},
  };
  for (const auto& args : not_wakeups) ASSERT_TRUE(Busctl(args));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(launcher->Running());
  EXPECT_TRUE(JobsAfterMarker().empty());

  ASSERT_TRUE(Busctl({"emit", path, interface, "Notification", "ssa{sv}", name, object, "0"}));
  const morv::test::Exit exit = launcher->Wait(std::chrono::seconds(20));
  EXPECT_TRUE(exit.exited && exit.status == 0);
  const auto jobs = JobsAfterMarker();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("\"MORVExtraKitPDFPath\":\"/spool/R.pdf\""), std::string::npos);
}

}  // namespace
