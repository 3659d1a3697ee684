// SPDX-License-Identifier: Apache-2.0
// Which ticks of the watcher scan, in this process: the watcher's own object on a test root,
// ticked by the test, with a clock and a CPU clock the test moves and the real scan counted.
// The process, with the real interval, is in watcher_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HandoffWatcher/FolderWatcher.h"
#include "HandoffWatcher/SerchPDFFile.h"
#include "platform/run_loop.h"
#include "tests/support/files.h"
#include "tests/support/preview_spool.h"
#include "tests/support/process.h"

namespace morv::test {
namespace {

using namespace std::chrono_literals;
using watcher::FolderWatcher;
using watcher::ScanReport;

constexpr const char* kModeKey = "com.apple.print.PrintSettings.kPreviewMode..n.";
constexpr const char* kComplete = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\r\n";

// A watcher on its own test root, with the recording launcher stand-in at the launcher path.
class TickedWatcher : public PreviewRoot {
 public:
  explicit TickedWatcher(bool folder_events = true, bool make_spool = true)
      : record_(root() + "/launch.record") {
    if (make_spool) {
      EXPECT_TRUE(MakeSpool());
    }
    EXPECT_TRUE(InstallLauncher(Program("watcher_record_launch"), false));
    setenv("MORV_ROOT", root().c_str(), 1);
    setenv("MORV_TEST_LAUNCH_RECORD", record_.c_str(), 1);
    if (folder_events) {
      unsetenv("MORV_WATCHER_NO_INOTIFY");
    } else {
      setenv("MORV_WATCHER_NO_INOTIFY", "1", 1);
    }
    FolderWatcher::Options options;
    options.now = [this] { return now_; };
    options.cpu_time = [this] { return cpu_; };
    options.scan = [this](ScanReport* report) {
      ++scans_;
      cpu_ += scan_cost_;
      return scan_fails_ ? -EIO : watcher::SerchPDFFile(report);
    };
    watcher_ = std::make_unique<FolderWatcher>(options);
  }
  ~TickedWatcher() {
    watcher_.reset();
    unsetenv("MORV_ROOT");
    unsetenv("MORV_TEST_LAUNCH_RECORD");
    unsetenv("MORV_WATCHER_NO_INOTIFY");
  }

  /// One tick; true when it scanned.
  bool Tick() {
    const int before = scans_;
    watcher_->watchPDFFolder();
    return scans_ != before;
  }
  void Advance(FolderWatcher::Clock::duration by) { now_ += by; }
  /// CPU time each scan takes from now on.
  void ScanCost(std::chrono::nanoseconds cost) { scan_cost_ = cost; }
  void ScanFails(bool fails) { scan_fails_ = fails; }
  std::vector<LauncherRun> Launches() const { return ReadLauncherRuns(record_); }
  FolderWatcher& watcher() { return *watcher_; }
  int scans() const { return scans_; }

 private:
  std::string record_;
  FolderWatcher::Clock::time_point now_{};
  std::chrono::nanoseconds cpu_{0};
  std::chrono::nanoseconds scan_cost_{0};
  bool scan_fails_ = false;
  int scans_ = 0;
  std::unique_ptr<FolderWatcher> watcher_;
};

// One step: what the test does before a tick, and whether the tick scans with folder events
// and without them (then every tick scans).
struct Step {
  const char* what;
  std::function<void(TickedWatcher&)> before;
  bool scans_with_events;
};

void RunSteps(TickedWatcher& w, const std::vector<Step>& steps, bool events) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) step.before(w);
    EXPECT_EQ(w.Tick(), events ? step.scans_with_events : true);
  }
}

class Schedule : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Events, Schedule, ::testing::Values(true, false), [](const auto& info) {
  return std::string(info.param ? "Inotify" : "EveryTick");
});

// With folder events a tick scans only when something may have changed: an event, a file the
// last scan left unfinished, a scan that failed, or the full-scan interval gone by; the scan's
// own marks and removals are no news. Without them every tick scans.
TEST_P(Schedule, TicksScanOnlyWhenSomethingMayHaveChanged) {
  TickedWatcher w(GetParam());
  int fd = -1;
  const std::vector<Step> steps = {
      {"the first tick", nullptr, true},
      {"nothing changed", nullptr, false},
      {"a file dropped",
       [](TickedWatcher& t) { ASSERT_TRUE(t.Put("junk.bin", "not a PDF, and never one")); }, true},
      {"nothing changed since", nullptr, false},
      {"29 s later", [](TickedWatcher& t) { t.Advance(29s); }, false},
      {"30 s after the last scan", [](TickedWatcher& t) { t.Advance(1s); }, true},
      {"a job: option file and the head of a PDF, its writer still at work",
       [&fd](TickedWatcher& t) {
         ASSERT_TRUE(t.Put("open.plist", Opt(kModeKey, "1")));
         fd = open((t / "open.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "%PDF-1.4\n", 9), 9);
       },
       true},
      {"the unfinished PDF is looked at again", nullptr, true},
      {"its end written without a close: no event, handed off all the same",
       [&fd](TickedWatcher& t) {
         ASSERT_EQ(write(fd, "%%EOF\n", 6), 6);
         EXPECT_TRUE(t.Launches().empty());
       },
       true},
      {"its own mark and removal are no news",
       [](TickedWatcher& t) {
         EXPECT_EQ(t.Launches().size(), 1u);
         EXPECT_TRUE(HasHandledMark(t / "open.pdf"));
         EXPECT_FALSE(Exists(t / "open.plist"));
       },
       false},
      {"a scan that fails",
       [&fd](TickedWatcher& t) {
         close(fd);  // an event
         t.ScanFails(true);
       },
       true},
      {"is tried again at the next tick", [](TickedWatcher& t) { t.ScanFails(false); }, true},
      {"then rest", nullptr, false},
  };
  RunSteps(w, steps, GetParam());
  EXPECT_EQ(w.Launches().size(), 1u);
}

// A spool folder that is missing is looked for at every tick; once it appears its job is
// handed off (with a launcher that cannot be executed: silently, as if it ran). A folder
// replaced by a new one of the same name is watched anew.
TEST_P(Schedule, LateOrReplacedSpoolFolder) {
  TickedWatcher w(GetParam(), /*make_spool=*/false);
  ASSERT_EQ(unlink(w.launcher().c_str()), 0);
  const std::vector<Step> steps = {
      {"no folder", nullptr, true},
      {"still none", nullptr, true},
      {"the folder appears with a job",
       [](TickedWatcher& t) {
         ASSERT_TRUE(t.MakeSpool());
         ASSERT_TRUE(t.Put("a.pdf", kComplete));
         ASSERT_TRUE(t.Put("a.plist", Opt(kModeKey, "1")));
       },
       true},
      {"done with it",
       [](TickedWatcher& t) {
         EXPECT_FALSE(Exists(t / "a.plist"));
         EXPECT_TRUE(HasHandledMark(t / "a.pdf"));
       },
       false},
      {"the folder replaced",
       [](TickedWatcher& t) {
         ASSERT_EQ(rename(t.spool().c_str(), (t.root() + "/old-spool").c_str()), 0);
         ASSERT_TRUE(t.MakeSpool());
       },
       true},
      {"nothing in the new one yet", nullptr, false},
      {"a job in the new one",
       [](TickedWatcher& t) {
         ASSERT_TRUE(t.Put("b.pdf", kComplete));
         ASSERT_TRUE(t.Put("b.plist", Opt(kModeKey, "1")));
       },
       true},
      {"done with it too", [](TickedWatcher& t) { EXPECT_TRUE(HasHandledMark(t / "b.pdf")); },
       false},
  };
  RunSteps(w, steps, GetParam());
}

// The scans made regardless come less often when they are costly: at most one part in
// kFullScanCostRatio of the time goes to them.
TEST(Schedule, CostlyScansStretchTheFullScanInterval) {
  TickedWatcher w;
  w.ScanCost(1s);
  ASSERT_TRUE(w.Tick());
  w.ScanCost(0s);
  w.Advance(FolderWatcher::kFullScanInterval);
  EXPECT_FALSE(w.Tick());
  w.Advance(1s * FolderWatcher::kFullScanCostRatio - FolderWatcher::kFullScanInterval - 1s);
  EXPECT_FALSE(w.Tick());
  w.Advance(1s);
  EXPECT_TRUE(w.Tick());
  // A cheap scan brings the interval back.
  w.Advance(FolderWatcher::kFullScanInterval);
  EXPECT_TRUE(w.Tick());
}

// startWatch puts the ticks on the run loop at the interval given; stopWatch ends them.
TEST(Schedule, TicksComeFromTheRunLoopAtTheInterval) {
  PreviewRoot root;
  ASSERT_TRUE(root.MakeSpool());
  setenv("MORV_ROOT", root.root().c_str(), 1);
  setenv("MORV_WATCHER_NO_INOTIFY", "1", 1);  // every tick scans
  int scans = 0;
  FolderWatcher::Options options;
  options.poll_interval = 20ms;
  options.scan = [&scans](ScanReport*) {
    ++scans;
    return 0;
  };
  FolderWatcher watcher(options);
  platform::RunLoop& loop = platform::RunLoop::Current();
  watcher.startWatch();
  const auto stop = loop.ScheduleTimer(
      std::chrono::milliseconds(210), [&loop] { loop.Stop(); }, false);
  EXPECT_EQ(loop.Run(), 0);
  watcher.stopWatch();
  unsetenv("MORV_ROOT");
  unsetenv("MORV_WATCHER_NO_INOTIFY");
  // Ten ticks at most; a loaded machine may fire fewer.
  EXPECT_GE(scans, 2);
  EXPECT_LE(scans, 10);
}

}  // namespace
}  // namespace morv::test
