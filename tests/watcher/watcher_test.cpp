// SPDX-License-Identifier: Apache-2.0
// HandoffWatcher as a process: a temporary MORV_ROOT with its spool folder, a recording
// stand-in at the launcher path, and the real 2-second poll. What one scan does with each kind
// of file is in scan_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/preview_spool.h"
#include "tests/support/process.h"

namespace morv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kModeKey = "com.apple.print.PrintSettings.kPreviewMode..n.";
constexpr const char* kJobNameKey = "com.apple.print.JobInfo.PMJobName";
constexpr const char* kComplete = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\r\n";

// Counts the openings of a folder itself (each scan opens the spool folder once to read it).
class FolderOpenings {
 public:
  explicit FolderOpenings(const std::string& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR), 0);
  }
  ~FolderOpenings() { close(fd_); }
  FolderOpenings(const FolderOpenings&) = delete;
  FolderOpenings& operator=(const FolderOpenings&) = delete;

  /// Waits until the folder has been opened `count` more times since the last call or wait.
  bool WaitFor(int count, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    int seen = 0;
    return WaitUntil([&] { return (seen += Take()) >= count; }, deadline);
  }

  /// Openings of the folder since the last call.
  int Take() {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) && event->len == 0) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

// A test root for one watcher run: the spool folder and, optionally, the recording stand-in at
// the launcher path.
class World : public PreviewRoot {
 public:
  explicit World(bool install_launcher = true, bool make_spool = true)
      : record_(root() + "/launch.record") {
    if (make_spool) {
      EXPECT_TRUE(MakeSpool());
    }
    if (install_launcher) {
      EXPECT_TRUE(InstallLauncher(Program("watcher_record_launch"), false));
    }
  }

  std::map<std::string, std::string> Env(int delay_ms = 0) const {
    std::map<std::string, std::string> env = {
        {"MORV_ROOT", root()},
        {"MORV_TEST_LAUNCH_RECORD", record_},
        {"MORV_TEST_LAUNCH_DELAY_MS", std::to_string(delay_ms)}};
    if (!folder_events_) env["MORV_WATCHER_NO_INOTIFY"] = "1";
    return env;
  }

  /// Runs the watcher with folder events (the default) or with every tick scanning.
  void UseFolderEvents(bool on) { folder_events_ = on; }

  std::unique_ptr<Process> StartWatcher(int delay_ms = 0) const {
    ProcessOptions options;
    options.env = Env(delay_ms);
    return std::make_unique<Process>(Program("HandoffWatcher"), options);
  }

  // Every launcher run recorded so far.
  std::vector<LauncherRun> Launches() const { return ReadLauncherRuns(record_); }

  // The launcher runs whose PDF path (argument 3) is `pdf`.
  std::vector<LauncherRun> LaunchesFor(const std::string& pdf) const {
    std::vector<LauncherRun> found;
    for (const LauncherRun& l : Launches()) {
      if (l.args.size() == 4 && l.args[3] == pdf) found.push_back(l);
    }
    return found;
  }

 private:
  std::string record_;
  bool folder_events_ = true;
};

// Hand-off tests run twice: with folder events and with every tick scanning.
class HandoffWatcherModes : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Events, HandoffWatcherModes, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "Inotify" : "EveryTick");
                         });

void ExpectCleanStop(Process& watcher, int sig = SIGTERM) {
  watcher.Signal(sig);
  const Exit exit = watcher.Wait(20s);
  EXPECT_TRUE(exit.exited) << "signal " << exit.signal << " timed out " << exit.timed_out;
  EXPECT_EQ(exit.status, 0);
}

// Each stop signal ends the watcher with status 0; one that comes while a launcher runs lets
// the hand-off finish first.
TEST(HandoffWatcher, StopSignalsEndItCleanly) {
  World idle(/*install_launcher=*/false, /*make_spool=*/false);
  std::vector<std::pair<int, std::unique_ptr<Process>>> watchers;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) watchers.emplace_back(sig, idle.StartWatcher());

  World busy;
  ASSERT_TRUE(busy.Put("a.pdf", kComplete));
  ASSERT_TRUE(busy.Put("a.plist", Opt(kModeKey, "1")));
  auto during_launch = busy.StartWatcher(/*delay_ms=*/1500);
  ASSERT_TRUE(WaitUntil([&] { return !busy.Launches().empty(); }, 30s));
  ExpectCleanStop(*during_launch);
  EXPECT_TRUE(busy.Launches().at(0).ended);
  EXPECT_FALSE(Exists(busy / "a.plist"));
  EXPECT_TRUE(HasHandledMark(busy / "a.pdf"));

  for (auto& [sig, watcher] : watchers) {
    SCOPED_TRACE(sig);
    ASSERT_TRUE(watcher->Running());
    ExpectCleanStop(*watcher, sig);
    EXPECT_EQ(watcher->Stderr(), "");
  }
}

// A spool folder that appears after the watcher started is scanned; a launcher that cannot be
// executed counts as a launcher that ran: the option file is removed and the PDF marked,
// silently. (Ticks that find no folder at all are in schedule_test.cpp.)
TEST_P(HandoffWatcherModes, LateFolderAndMissingLauncher) {
  World w(/*install_launcher=*/false, /*make_spool=*/false);
  w.UseFolderEvents(GetParam());
  auto watcher = w.StartWatcher();
  ASSERT_TRUE(MakeDirs(w.spool()));
  ASSERT_TRUE(w.Put("a.pdf", kComplete));
  ASSERT_TRUE(w.Put("a.plist", Opt(kModeKey, "1")));
  ASSERT_TRUE(WaitUntil([&] { return !Exists(w / "a.plist"); }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return HasHandledMark(w / "a.pdf"); }, 10s));
  ExpectCleanStop(*watcher);
  EXPECT_EQ(watcher->Stderr(), "");
}

// A PDF dropped into an idle folder full of handled PDFs is handed off within one interval;
// so is one whose writer adds its end without closing it (no folder event tells), and one in a
// spool folder that was replaced while the watcher ran. The three run side by side, each with
// its own watcher.
TEST(HandoffWatcher, IdleFolderHandsOffWithinOneInterval) {
  std::vector<std::unique_ptr<World>> worlds;
  std::vector<std::unique_ptr<FolderOpenings>> scans;
  std::vector<std::unique_ptr<Process>> watchers;
  for (int n = 0; n < 3; ++n) {
    worlds.push_back(std::make_unique<World>());
    const World& w = *worlds.back();
    for (int i = 0; i < 50; ++i) {
      const std::string pdf = "old-" + std::to_string(i) + ".pdf";
      ASSERT_TRUE(w.Put(pdf, kComplete));
      ASSERT_TRUE(SetFinderInfo(w / pdf, FinderBytes("PDF ", 0x000C)));
    }
    scans.push_back(std::make_unique<FolderOpenings>(w.spool()));
    watchers.push_back(w.StartWatcher());
  }
  for (auto& s : scans) ASSERT_TRUE(s->WaitFor(1));  // the first scan; idle from then on

  // Appears whole, by rename, as the print path's writer might do it.
  const auto DropAndTime = [](const World& w, const std::string& base) {
    EXPECT_TRUE(w.Put(base + ".plist", Opt(kModeKey, "1")));
    EXPECT_TRUE(w.Put(base + ".tmp", kComplete));
    const auto dropped = std::chrono::steady_clock::now();
    EXPECT_EQ(rename((w / (base + ".tmp")).c_str(), (w / (base + ".pdf")).c_str()), 0);
    EXPECT_TRUE(WaitUntil([&] { return !w.LaunchesFor(w / (base + ".pdf")).empty(); }, 10s));
    return std::chrono::steady_clock::now() - dropped;
  };
  // One interval, and room for a loaded machine.
  std::thread dropped([&] { EXPECT_LT(DropAndTime(*worlds[0], "dropped"), 3s); });

  // Written in two steps through one descriptor that stays open.
  std::thread open_writer([&] {
    const World& w = *worlds[1];
    ASSERT_TRUE(w.Put("open.plist", Opt(kModeKey, "1")));
    const int fd = open((w / "open.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "%PDF-1.4\n", 9), 9);
    scans[1]->Take();
    ASSERT_TRUE(scans[1]->WaitFor(1));  // a scan saw the unfinished PDF
    const auto completed = std::chrono::steady_clock::now();
    ASSERT_EQ(write(fd, "%%EOF\n", 6), 6);
    EXPECT_TRUE(WaitUntil([&] { return !w.LaunchesFor(w / "open.pdf").empty(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - completed, 3s);
    close(fd);
  });

  // The folder replaced by a new one of the same name.
  std::thread replaced([&] {
    const World& w = *worlds[2];
    ASSERT_EQ(rename(w.spool().c_str(), (w.root() + "/old-spool").c_str()), 0);
    ASSERT_TRUE(MakeDirs(w.spool()));
    FolderOpenings new_scans(w.spool());
    ASSERT_TRUE(new_scans.WaitFor(1));  // the new folder is watched and scanned
    EXPECT_LT(DropAndTime(w, "replaced"), 3s);
  });
  dropped.join();
  open_writer.join();
  replaced.join();

  for (size_t i = 0; i < worlds.size(); ++i) {
    ExpectCleanStop(*watchers[i]);
    EXPECT_EQ(worlds[i]->Launches().size(), 1u);
    EXPECT_EQ(watchers[i]->Stderr(), "");
  }
}

// A launcher that hangs does not keep a stop signal from ending the watcher: after a short
// grace the watcher ends with 0, the job counts as handed off, and the launcher is left to
// end by itself.
TEST(HandoffWatcher, StopSignalEndsTheWaitForAHangingLauncher) {
  World w;
  ASSERT_TRUE(w.Put("a.pdf", kComplete));
  ASSERT_TRUE(w.Put("a.plist", Opt(kModeKey, "1")));
  auto watcher = w.StartWatcher(/*delay_ms=*/4500);
  ASSERT_TRUE(WaitUntil([&] { return !w.Launches().empty(); }, 30s));
  watcher->Signal(SIGTERM);
  // The grace is 3 s; the launcher would take 4.5 s.
  ASSERT_TRUE(WaitUntil([&] { return !watcher->Running(); }, 4000ms));
  EXPECT_FALSE(w.Launches().at(0).ended);
  EXPECT_FALSE(Exists(w / "a.plist"));
  EXPECT_TRUE(HasHandledMark(w / "a.pdf"));
  // Not signalled: the launcher ends on its own (Wait reads the watcher's output to its end,
  // which the launcher holds open until then).
  const Exit exit = watcher->Wait(20s);
  EXPECT_TRUE(exit.exited && exit.status == 0);
  EXPECT_TRUE(w.Launches().at(0).ended);
  EXPECT_EQ(watcher->Stderr(), "");
}

// Option texts too large to pass on: a sparse 1 TiB option file counts as unreadable (the
// PDF is marked, the file stays), a text over exec's 128 KiB argument limit starts nothing.
// Each says so once; later scans add nothing (every tick scans here).
TEST(HandoffWatcher, OversizedOptionTextsAreReportedOnce) {
  World w;
  w.UseFolderEvents(false);
  ASSERT_TRUE(w.Put("sparse.pdf", kComplete));
  ASSERT_TRUE(w.Put("sparse.plist", ""));
  ASSERT_EQ(truncate((w / "sparse.plist").c_str(), 1LL << 40), 0);
  ASSERT_TRUE(w.Put("long.pdf", kComplete));
  ASSERT_TRUE(
      w.Put("long.plist", Opt(kModeKey, "1") + " filler='" + std::string(200 * 1024, 'f') + "'"));

  FolderOpenings scans(w.spool());
  auto watcher = w.StartWatcher();
  ASSERT_TRUE(WaitUntil(
      [&] { return HasHandledMark(w / "sparse.pdf") && HasHandledMark(w / "long.pdf"); }, 30s))
      << watcher->Stderr();
  scans.Take();
  EXPECT_TRUE(Exists(w / "sparse.plist"));
  EXPECT_FALSE(Exists(w / "long.plist"));
  EXPECT_TRUE(w.Launches().empty());
  ASSERT_TRUE(scans.WaitFor(1));  // a later scan
  ExpectCleanStop(*watcher);
  const std::string err = watcher->Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("The option file " + w / "sparse.plist" +
                     " is larger than 262144 bytes; it is not read.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("The preview launcher could not be started for " + w / "long.pdf" +
                     ": Argument list too long"),
            std::string::npos)
      << err;
}

// Fills the file's extended-attribute space, so the Finder information cannot be added.
// False when the file system has room to spare all the same.
bool FillAttributeSpace(const std::string& path) {
  int n = 0;
  for (size_t size : {4000, 1000, 250, 60, 16, 4, 1}) {
    const std::string value(size, 'x');
    while (setxattr(path.c_str(), ("user.fill" + std::to_string(n)).c_str(), value.data(),
                    value.size(), 0) == 0) {
      ++n;
      if (n > 10000) return false;
    }
  }
  const std::string info(32, '\0');
  if (setxattr(path.c_str(), kFinderInfoAttribute, info.data(), info.size(), 0) != 0) return true;
  removexattr(path.c_str(), kFinderInfoAttribute);
  return false;
}

// A PDF whose mark cannot be set (attribute space full) and whose option file cannot be
// removed (a folder the watcher may not write) is still handed off only once per run, which
// the watcher says once. Runs as nobody, who owns both files but not the folder; every tick
// scans.
TEST(HandoffWatcher, UnmarkablePdfIsHandedOffOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the watcher as another user";
  World w;
  w.UseFolderEvents(false);
  const uid_t nobody = 65534;
  ASSERT_TRUE(w.Put("a.pdf", kComplete));
  ASSERT_TRUE(w.Put("a.plist", Opt(kModeKey, "1")));
  if (!FillAttributeSpace(w / "a.pdf")) GTEST_SKIP() << "no attribute limit on this file system";
  ASSERT_EQ(chown((w / "a.pdf").c_str(), nobody, nobody), 0);
  ASSERT_EQ(chown((w / "a.plist").c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(w.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(w.spool().c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(w.Env().at("MORV_TEST_LAUNCH_RECORD"), ""));
  ASSERT_EQ(chmod(w.Env().at("MORV_TEST_LAUNCH_RECORD").c_str(), 0666), 0);

  ProcessOptions options;
  options.env = w.Env();
  options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                  Program("HandoffWatcher")};
  FolderOpenings scans(w.spool());
  Process watcher("/usr/bin/setpriv", options);
  ASSERT_TRUE(WaitUntil([&] { return !watcher.Stderr().empty(); }, 30s));
  scans.Take();
  ASSERT_TRUE(scans.WaitFor(2));  // two more scans
  EXPECT_EQ(w.Launches().size(), 1u);
  EXPECT_TRUE(Exists(w / "a.plist"));
  EXPECT_FALSE(HasHandledMark(w / "a.pdf"));
  ExpectCleanStop(watcher);
  EXPECT_EQ(watcher.Stderr(), "The handled mark could not be set on " + w / "a.pdf" +
                                  ": No space left on device; it is not handed off again while "
                                  "the watcher runs.\n");
}

constexpr uid_t kNobody = 65534;

// A file another user dropped, writable by all.
void PutAsOther(const World& w, const std::string& name, const std::string& content) {
  ASSERT_TRUE(w.Put(name, content));
  ASSERT_EQ(chown((w / name).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod((w / name).c_str(), 0666), 0);
}

// Once the first scan is done, a folder whose files the watcher has finished with is not
// scanned again at the next ticks, whatever is left in it: neither the watcher's reads nor its
// marks and removals count as changes. Another user's files are passed over silently. All
// rows run side by side, each with its own watcher.
TEST(HandoffWatcher, FinishedFolderIsNotScannedAgain) {
  const bool root = geteuid() == 0;
  struct SpoolRow {
    const char* what;
    std::function<void(const World&)> fill;
    std::function<void(const World&)> check = [](const World&) {};
  };
  const std::vector<SpoolRow> rows = {
      {"empty", [](const World&) {}},
      {"own junk file",
       [](const World& w) { ASSERT_TRUE(w.Put("junk.bin", "not a PDF, and never one")); }},
      {"option file whose PDF never came",
       [](const World& w) { ASSERT_TRUE(w.Put("orphan.plist", Opt(kModeKey, "1"))); },
       [](const World& w) { EXPECT_TRUE(Exists(w / "orphan.plist")); }},
      {"a job handed off",
       [](const World& w) {
         ASSERT_TRUE(w.Put("a.pdf", kComplete));
         ASSERT_TRUE(w.Put("a.plist", Opt(kModeKey, "1")));
       },
       [](const World& w) {
         EXPECT_EQ(w.LaunchesFor(w / "a.pdf").size(), 1u);
         EXPECT_TRUE(HasHandledMark(w / "a.pdf"));
         EXPECT_FALSE(Exists(w / "a.plist"));
       }},
      {"lived-in: handled PDFs, an orphan option file, another user's file",
       [root](const World& w) {
         for (int i = 0; i < 200; ++i) {
           const std::string pdf = "old-" + std::to_string(i) + ".pdf";
           ASSERT_TRUE(w.Put(pdf, kComplete));
           ASSERT_TRUE(SetFinderInfo(w / pdf, FinderBytes("PDF ", 0x000C)));
         }
         ASSERT_TRUE(w.Put("orphan.plist", Opt(kModeKey, "1")));
         if (root) PutAsOther(w, "other.bin", "junk");
       }},
  };
  // Another user's 0666 PDF and option file beside the owner's own job: only the own job goes.
  std::vector<SpoolRow> all = rows;
  if (root) {
    all.push_back(
        {"another user's PDF and option file beside an own job",
         [](const World& w) {
           PutAsOther(w, "evil.pdf", kComplete);
           PutAsOther(w, "evil.plist", Opt(kModeKey, "1"));
           PutAsOther(w, "mine.plist", Opt(kModeKey, "1") + " " + Opt(kJobNameKey, "forged"));
           ASSERT_TRUE(w.Put("own.pdf", kComplete));
           ASSERT_TRUE(w.Put("own.plist", Opt(kModeKey, "1") + " " + Opt(kJobNameKey, "own")));
           ASSERT_TRUE(w.Put("mine.pdf", kComplete));
         },
         [](const World& w) {
           ASSERT_EQ(w.Launches().size(), 1u);
           EXPECT_EQ(w.Launches()[0].args.at(1), "own");
           EXPECT_TRUE(HasHandledMark(w / "own.pdf"));
           EXPECT_FALSE(HasHandledMark(w / "evil.pdf"));
           EXPECT_EQ(FinderInfoOf(w / "evil.pdf"), "");
           EXPECT_TRUE(Exists(w / "evil.plist"));
           // An own PDF whose option file is another user's is marked without a start.
           EXPECT_TRUE(HasHandledMark(w / "mine.pdf"));
           EXPECT_TRUE(Exists(w / "mine.plist"));
         }});
    all.push_back({"an own PDF whose mark cannot be set",
                   [](const World& w) {
                     ASSERT_TRUE(w.Put("full.pdf", kComplete));
                     // Where the file system has no limit, the PDF is simply marked.
                     (void)FillAttributeSpace(w / "full.pdf");
                   },
                   [](const World& w) { EXPECT_TRUE(w.Launches().empty()); }});
  }

  // The ticks are counted on a watcher beside them whose every tick scans: started first, its
  // tick n comes before their tick n, and well after their tick n - 1.
  World metronome_world;
  metronome_world.UseFolderEvents(false);
  FolderOpenings metronome(metronome_world.spool());
  auto metronome_watcher = metronome_world.StartWatcher();

  std::vector<std::unique_ptr<World>> worlds;
  std::vector<std::unique_ptr<FolderOpenings>> openings;
  std::vector<std::unique_ptr<Process>> watchers;
  for (const SpoolRow& row : all) {
    SCOPED_TRACE(row.what);
    worlds.push_back(std::make_unique<World>());
    // Other users reach the spool folder as they would the shared one.
    ASSERT_EQ(chmod(worlds.back()->root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(worlds.back()->spool().c_str(), 01777), 0);
    row.fill(*worlds.back());
    openings.push_back(std::make_unique<FolderOpenings>(worlds.back()->spool()));
    watchers.push_back(worlds.back()->StartWatcher());
  }
  // The first scan; then the tick after it, which finds only what the scan did itself: once the
  // metronome has ticked twice more, their tick 2 is done. (Which ticks scan is pinned down
  // tick by tick in schedule_test.cpp.)
  for (auto& o : openings) {
    ASSERT_TRUE(WaitUntil([&] { return o->Take() > 0; }, 30s));
  }
  ASSERT_TRUE(WaitUntil([&] { return metronome.Take() > 0; }, 30s));  // its first tick at least
  ASSERT_TRUE(metronome.WaitFor(2));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].what);
    EXPECT_EQ(openings[i]->Take(), 0);
    all[i].check(*worlds[i]);
    ExpectCleanStop(*watchers[i]);
    // The PDF whose mark cannot be set is handed off once, which is said once.
    const std::string err = watchers[i]->Stderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (std::string(all[i].what).find("mark cannot") == std::string::npos) {
      EXPECT_EQ(err, "");
    }
  }
  ExpectCleanStop(*metronome_watcher);
}

// chown -R, links included.
void ChownTree(const std::string& root, uid_t uid, gid_t gid) {
  ASSERT_EQ(lchown(root.c_str(), uid, gid), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

// A fork that fails (the process limit of an unprivileged user) gives the one message; the
// job is still finished: option file removed, PDF marked, nothing started.
TEST(HandoffWatcher, FailedForkWritesItsLine) {
  World w;
  ASSERT_TRUE(w.Put("a.pdf", kComplete));
  ASSERT_TRUE(w.Put("a.plist", Opt(kModeKey, "1")));

  ProcessOptions options;
  options.env = w.Env();
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker needs a thread
  std::string program = "/usr/bin/prlimit";
  options.args = {"--nproc=1:1", "--", Program("HandoffWatcher")};
  if (geteuid() == 0) {
    // Root ignores the process limit: run as nobody, which is given the test tree.
    ChownTree(w.root(), 65534, 65534);
    options.args.insert(options.args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program});
    program = "/usr/bin/setpriv";
  }
  Process watcher(program, options);

  ASSERT_TRUE(WaitUntil([&] { return !Exists(w / "a.plist"); }, 30s)) << watcher.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return HasHandledMark(w / "a.pdf"); }, 10s));
  EXPECT_TRUE(w.Launches().empty());
  ExpectCleanStop(watcher);
  EXPECT_EQ(watcher.Stderr(), "The fork failed!: Resource temporarily unavailable\n");
}

}  // namespace
}  // namespace morv::test
