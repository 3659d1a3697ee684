// HandoffWatcher as a process: a temporary MORV_ROOT with its spool folder, a recording
// stand-in at the launcher path, and the real 2-second poll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using morv::test::Exists;
using morv::test::Process;
using morv::test::ProcessOptions;
using morv::test::ReadFile;
using morv::test::TempDir;
using morv::test::WaitUntil;
using morv::test::WriteFile;

constexpr const char* kFinderInfo = "user.com.apple.FinderInfo";
constexpr const char* kModeKey = "com.apple.print.PrintSettings.kPreviewMode..n.";
constexpr const char* kNameKey = "com.apple.print.JobInfo.PMJobName";
constexpr const char* kAppKey = "com.apple.print.PrintSettings.kPreviewAPPPath";
constexpr const char* kComplete = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\r\n";

// One "name='value'" pair of a CUPS option string.
std::string Opt(const std::string& key, const std::string& value) {
  return key + "='" + value + "'";
}

// The 32 bytes of Finder information: type, creator, flags, and one byte further on that must
// survive the mark.
std::string FinderBytes(const std::string& type_creator, uint16_t flags, uint8_t byte20 = 0) {
  std::string info(32, '\0');
  info.replace(0, type_creator.size(), type_creator);
  info[8] = static_cast<char>(flags >> 8);
  info[9] = static_cast<char>(flags & 0xFF);
  info[20] = static_cast<char>(byte20);
  return info;
}

void SetFinderInfo(const std::string& path, const std::string& info) {
  ASSERT_EQ(setxattr(path.c_str(), kFinderInfo, info.data(), info.size(), 0), 0) << path;
}

// The file's Finder information, "" when it has none.
std::string FinderInfoOf(const std::string& path) {
  char buf[64];
  const ssize_t n = lgetxattr(path.c_str(), kFinderInfo, buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

bool Marked(const std::string& path) {
  const std::string info = FinderInfoOf(path);
  return info.size() == 32 && (static_cast<uint8_t>(info[9]) & 0x0E) == 0x0C;
}

// One run of the launcher stand-in.
struct Launch {
  std::vector<std::string> args;
  bool ended = false;
};

// A temporary installation: MORV_ROOT, its spool folder, and optionally the stand-in launcher.
class World {
 public:
  explicit World(bool install_launcher = true, bool make_spool = true)
      : root_(dir_.path()),
        spool_(root_ + std::string(morv::paths::kPreviewSpoolFolder)),
        record_(dir_ / "launch.record") {
    if (make_spool) morv::test::MakeDirs(spool_);
    if (install_launcher) {
      const std::string launcher = root_ + std::string(morv::paths::kPreviewLauncher);
      morv::test::MakeDirs(std::filesystem::path(launcher).parent_path());
      std::filesystem::copy_file(morv::test::Program("watcher_record_launch"), launcher);
    }
  }

  const std::string& root() const { return root_; }
  const std::string& spool() const { return spool_; }
  std::string operator/(const std::string& name) const { return spool_ + name; }

  void Put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(spool_ + name, content)) << name;
  }

  std::map<std::string, std::string> Env(int delay_ms = 0) const {
    std::map<std::string, std::string> env = {
        {"MORV_ROOT", root_},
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
    return std::make_unique<Process>(morv::test::Program("HandoffWatcher"), options);
  }

  // Every launcher run recorded so far.
  std::vector<Launch> Launches() const {
    const std::string data = ReadFile(record_);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(data.substr(start, end - start));
    }
    std::vector<Launch> launches;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] != "BEGIN" || i + 1 >= fields.size()) continue;
      Launch launch;
      const size_t count = std::stoul(fields[i + 1]);
      for (size_t k = 0; k < count && i + 2 + k < fields.size(); ++k) {
        launch.args.push_back(fields[i + 2 + k]);
      }
      const size_t next = i + 2 + count;
      launch.ended = next < fields.size() && fields[next] == "END";
      launches.push_back(launch);
    }
    return launches;
  }

  // The launcher runs whose PDF path (argument 3) is `pdf`.
  std::vector<Launch> LaunchesFor(const std::string& pdf) const {
    std::vector<Launch> found;
    for (const Launch& l : Launches()) {
      if (l.args.size() == 4 && l.args[3] == pdf) found.push_back(l);
    }
    return found;
  }

 private:
  TempDir dir_;
  std::string root_;
  std::string spool_;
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
  const morv::test::Exit exit = watcher.Wait(20s);
  EXPECT_TRUE(exit.exited) << "signal " << exit.signal << " timed out " << exit.timed_out;
  EXPECT_EQ(exit.status, 0);
}

// The whole life of a spool folder in one watcher run: jobs handed off with their launcher
// arguments, files passed over, and a PDF completed later.
TEST_P(HandoffWatcherModes, HandsOffCompleteJobsAndPassesOverTheRest) {
  World w;
  w.UseFolderEvents(GetParam());
  const std::string app = "/Applications/Torvi Yro/Torvi Yro Preview.app";

  // Jobs that start the launcher, with the arguments it must get.
  struct Job {
    std::string pdf, content, option_file, options;
    std::vector<std::string> args01;  // expected arguments 0 and 1
  };
  const std::string long_base(240, 'L');
  const std::string long_name(300, 'n');
  const std::string long_app = "/" + std::string(300, 'A') + "/x.app";
  const std::vector<Job> jobs = {
      {"a.pdf",
       kComplete,
       "a.plist",
       Opt(kModeKey, "1") + " " + Opt(kNameKey, "Quarterly \"Report\"") + " " + Opt(kAppKey, app),
       {app, "Quarterly \"Report\""}},
      // The smallest complete PDF; case-sensitive ending; no name or application path.
      {"Report.PDF", "%PDF%%EOF", "Report.PDF.plist", Opt(kModeKey, "2"), {"", ""}},
      {".pdf", kComplete, ".plist", Opt(kModeKey, "1") + " " + Opt(kNameKey, "dot"), {"", "dot"}},
      {"job", "%PDF-1.3\n%%EOF\n", "job.plist", Opt(kModeKey, "2"), {"", ""}},
      // Zero bytes end the tail text early.
      {"nul.pdf", "%PDF-1.4\n%%EOF\0\0"s, "nul.plist", Opt(kModeKey, "1"), {"", ""}},
      // Names, paths and values past 255 bytes are used whole.
      {long_base + ".pdf",
       kComplete,
       long_base + ".plist",
       Opt(kModeKey, "1") + " " + Opt(kNameKey, long_name) + " " + Opt(kAppKey, long_app),
       {long_app, long_name}},
  };
  for (const Job& job : jobs) {
    w.Put(job.pdf, job.content);
    w.Put(job.option_file, job.options);
  }
  // A label colour and other flag bits the mark must keep or replace.
  SetFinderInfo(w / "a.pdf", FinderBytes("PDF prvw", 0x0104, 0x5A));
  // Decoy: the option file of a lower-case base name is not Report.PDF's.
  w.Put("Report.plist", Opt(kModeKey, "1"));

  // Complete PDFs that are marked, their option file removed, and nothing started.
  const std::vector<std::pair<std::string, std::optional<std::string>>> quiet = {
      {"no-options.pdf", std::nullopt},
      {"leading-zero.pdf", Opt(kModeKey, "01")},
      {"trailing-blank.pdf", Opt(kModeKey, "1 ")},
      {"no-mode.pdf", Opt(kNameKey, "x")},
      {"empty.pdf", ""},
      {"blank.pdf", "   "},
  };
  for (const auto& [pdf, options] : quiet) {
    w.Put(pdf, kComplete);
    if (options) w.Put(pdf.substr(0, pdf.size() - 4) + ".plist", *options);
  }

  // Files that are never handed off; each has an option file that must stay.
  const std::vector<std::pair<std::string, std::string>> incomplete = {
      {"tail3.pdf", "%PDF-1.4\n%%EOF\r\n\n"},
      {"six.pdf", "%PDF%%"},
      {"head.pdf", "%PDX-1.4\n%%EOF\n"},
      {"zero-before.pdf", "%PDF-1.4\n\0\0%%EOF"s},
  };
  for (const auto& [pdf, content] : incomplete) w.Put(pdf, content);
  w.Put("hidden.pdf", kComplete);
  SetFinderInfo(w / "hidden.pdf", FinderBytes("PDF ", 0x4000));
  w.Put("copying.pdf", kComplete);
  SetFinderInfo(w / "copying.pdf", FinderBytes("brokMACS", 0));
  w.Put("done.pdf", kComplete);
  SetFinderInfo(w / "done.pdf", FinderBytes("PDF ", 0x000C));
  // Finder information of the wrong size says nothing we can trust: left alone.
  w.Put("odd-info.pdf", kComplete);
  SetFinderInfo(w / "odd-info.pdf", std::string(16, '\0'));
  ASSERT_TRUE(morv::test::MakeDirs(w / "folder.pdf"));
  // A link planted in the folder: its target must not be opened or marked.
  const std::string outside = w.root() + "/outside.pdf";
  ASSERT_TRUE(WriteFile(outside, kComplete));
  ASSERT_EQ(symlink(outside.c_str(), (w / "link.pdf").c_str()), 0);
  // An option file that is a link is not read (nor removed); its PDF is still marked.
  const std::string outside_options = w.root() + "/outside.plist";
  ASSERT_TRUE(WriteFile(outside_options, Opt(kModeKey, "1")));
  w.Put("optlink.pdf", kComplete);
  ASSERT_EQ(symlink(outside_options.c_str(), (w / "optlink.plist").c_str()), 0);

  const std::vector<std::string> never = {"tail3",   "six",  "head",     "zero-before", "hidden",
                                          "copying", "done", "odd-info", "folder",      "link"};
  for (const std::string& base : never) w.Put(base + ".plist", Opt(kModeKey, "1"));
  // Written in pieces: incomplete now, completed while the watcher runs.
  w.Put("late.pdf", "%PDF-1.4\npartial");
  w.Put("late.plist", Opt(kModeKey, "2"));

  auto watcher = w.StartWatcher(/*delay_ms=*/300);

  // The launcher is waited for: an option file goes only after its launcher has ended.
  for (const Job& job : jobs) {
    ASSERT_TRUE(WaitUntil([&] { return !Exists(w / job.option_file); }, 60s)) << job.pdf;
    const auto launches = w.LaunchesFor(w / job.pdf);
    ASSERT_EQ(launches.size(), 1u) << job.pdf;
    EXPECT_TRUE(launches[0].ended) << job.pdf;
  }
  for (const auto& [pdf, options] : quiet) {
    ASSERT_TRUE(WaitUntil([&] { return Marked(w / pdf); }, 30s)) << pdf;
    EXPECT_FALSE(Exists(w / (pdf.substr(0, pdf.size() - 4) + ".plist"))) << pdf;
  }
  ASSERT_TRUE(WaitUntil([&] { return Marked(w / "optlink.pdf"); }, 30s));

  for (const Job& job : jobs) {
    const Launch launch = w.LaunchesFor(w / job.pdf).at(0);
    EXPECT_EQ(launch.args[0], job.args01[0]) << job.pdf;
    EXPECT_EQ(launch.args[1], job.args01[1]) << job.pdf;
    EXPECT_EQ(launch.args[2], job.options) << job.pdf;
    EXPECT_TRUE(Marked(w / job.pdf)) << job.pdf;
    EXPECT_EQ(ReadFile(w / job.pdf), job.content) << job.pdf;
  }
  EXPECT_EQ(FinderInfoOf(w / "a.pdf"), FinderBytes("PDF prvw", 0x010C, 0x5A));
  EXPECT_EQ(FinderInfoOf(w / "Report.PDF"), FinderBytes("", 0x000C));
  EXPECT_TRUE(Exists(w / "Report.plist"));
  EXPECT_EQ(ReadFile(outside_options), Opt(kModeKey, "1"));
  EXPECT_TRUE(Exists(w / "optlink.plist"));

  // Complete the late PDF; it is handed off at a later scan.
  ASSERT_TRUE(WriteFile(w / "late.pdf", "%PDF-1.4\npartial\n%%EOF\n"));
  ASSERT_TRUE(WaitUntil([&] { return !Exists(w / "late.plist"); }, 30s));
  EXPECT_EQ(w.LaunchesFor(w / "late.pdf").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return Marked(w / "late.pdf"); }, 10s));

  // Two more scans change nothing: every job started once, the rest untouched.
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(w.Launches().size(), jobs.size() + 1);
  for (const std::string& base : never) {
    EXPECT_TRUE(Exists(w / (base + ".plist"))) << base;
  }
  for (const auto& [pdf, content] : incomplete) {
    EXPECT_EQ(FinderInfoOf(w / pdf), "") << pdf;
  }
  EXPECT_EQ(FinderInfoOf(w / "hidden.pdf"), FinderBytes("PDF ", 0x4000));
  EXPECT_EQ(FinderInfoOf(w / "copying.pdf"), FinderBytes("brokMACS", 0));
  EXPECT_EQ(FinderInfoOf(w / "done.pdf"), FinderBytes("PDF ", 0x000C));
  EXPECT_EQ(FinderInfoOf(w / "folder.pdf"), "");
  EXPECT_EQ(FinderInfoOf(w / "odd-info.pdf"), std::string(16, '\0'));
  EXPECT_EQ(FinderInfoOf(outside), "");

  ExpectCleanStop(*watcher);
  EXPECT_EQ(watcher->Stderr(), "");
}

// Each stop signal ends the watcher with status 0; one that comes while a launcher runs lets
// the hand-off finish first.
TEST(HandoffWatcher, StopSignalsEndItCleanly) {
  World idle(/*install_launcher=*/false, /*make_spool=*/false);
  std::vector<std::pair<int, std::unique_ptr<Process>>> watchers;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) watchers.emplace_back(sig, idle.StartWatcher());

  World busy;
  busy.Put("a.pdf", kComplete);
  busy.Put("a.plist", Opt(kModeKey, "1"));
  auto during_launch = busy.StartWatcher(/*delay_ms=*/1500);
  ASSERT_TRUE(WaitUntil([&] { return !busy.Launches().empty(); }, 30s));
  ExpectCleanStop(*during_launch);
  EXPECT_TRUE(busy.Launches().at(0).ended);
  EXPECT_FALSE(Exists(busy / "a.plist"));
  EXPECT_TRUE(Marked(busy / "a.pdf"));

  for (auto& [sig, watcher] : watchers) {
    SCOPED_TRACE(sig);
    ASSERT_TRUE(watcher->Running());
    ExpectCleanStop(*watcher, sig);
    EXPECT_EQ(watcher->Stderr(), "");
  }
}

// A spool folder that appears later is scanned; a launcher that cannot be executed counts as
// a launcher that ran: the option file is removed and the PDF marked, silently.
TEST_P(HandoffWatcherModes, LateFolderAndMissingLauncher) {
  World w(/*install_launcher=*/false, /*make_spool=*/false);
  w.UseFolderEvents(GetParam());
  auto watcher = w.StartWatcher();
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(morv::test::MakeDirs(w.spool()));
  w.Put("a.pdf", kComplete);
  w.Put("a.plist", Opt(kModeKey, "1"));
  ASSERT_TRUE(WaitUntil([&] { return !Exists(w / "a.plist"); }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return Marked(w / "a.pdf"); }, 10s));
  ExpectCleanStop(*watcher);
  EXPECT_EQ(watcher->Stderr(), "");
}

// A PDF dropped into an idle folder full of handled PDFs is handed off within one interval;
// so is one whose writer adds its end without closing it (no folder event tells), and one in a
// spool folder that was replaced while the watcher ran.
TEST(HandoffWatcher, IdleFolderHandsOffWithinOneInterval) {
  World w;
  for (int i = 0; i < 50; ++i) {
    const std::string pdf = "old-" + std::to_string(i) + ".pdf";
    w.Put(pdf, kComplete);
    SetFinderInfo(w / pdf, FinderBytes("PDF ", 0x000C));
  }
  auto watcher = w.StartWatcher();
  std::this_thread::sleep_for(5s);  // the first scan, then idle ticks

  // Appears whole, by rename, as the print path's writer might do it.
  const auto DropAndTime = [&](const std::string& base) {
    w.Put(base + ".plist", Opt(kModeKey, "1"));
    w.Put(base + ".tmp", kComplete);
    const auto dropped = std::chrono::steady_clock::now();
    EXPECT_EQ(rename((w / (base + ".tmp")).c_str(), (w / (base + ".pdf")).c_str()), 0);
    EXPECT_TRUE(WaitUntil([&] { return !w.LaunchesFor(w / (base + ".pdf")).empty(); }, 10s));
    return std::chrono::steady_clock::now() - dropped;
  };
  // One interval, and room for a loaded machine.
  EXPECT_LT(DropAndTime("dropped"), 3s);

  // Written in two steps through one descriptor that stays open.
  w.Put("open.plist", Opt(kModeKey, "1"));
  const int fd = open((w / "open.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "%PDF-1.4\n", 9), 9);
  std::this_thread::sleep_for(4500ms);
  const auto completed = std::chrono::steady_clock::now();
  ASSERT_EQ(write(fd, "%%EOF\n", 6), 6);
  EXPECT_TRUE(WaitUntil([&] { return !w.LaunchesFor(w / "open.pdf").empty(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - completed, 3s);
  close(fd);

  // The folder replaced by a new one of the same name.
  ASSERT_EQ(rename(w.spool().c_str(), (w.root() + "/old-spool").c_str()), 0);
  ASSERT_TRUE(morv::test::MakeDirs(w.spool()));
  std::this_thread::sleep_for(2500ms);
  EXPECT_LT(DropAndTime("replaced"), 3s);

  ExpectCleanStop(*watcher);
  EXPECT_EQ(w.Launches().size(), 3u);
  EXPECT_EQ(watcher->Stderr(), "");
}

// A launcher that hangs does not keep a stop signal from ending the watcher: after a short
// grace the watcher ends with 0, the job counts as handed off, and the launcher is left to
// end by itself.
TEST(HandoffWatcher, StopSignalEndsTheWaitForAHangingLauncher) {
  World w;
  w.Put("a.pdf", kComplete);
  w.Put("a.plist", Opt(kModeKey, "1"));
  auto watcher = w.StartWatcher(/*delay_ms=*/9000);
  ASSERT_TRUE(WaitUntil([&] { return !w.Launches().empty(); }, 30s));
  watcher->Signal(SIGTERM);
  // The grace is 3 s; the launcher would take 9 s.
  ASSERT_TRUE(WaitUntil([&] { return !watcher->Running(); }, 6s));
  EXPECT_FALSE(w.Launches().at(0).ended);
  EXPECT_FALSE(Exists(w / "a.plist"));
  EXPECT_TRUE(Marked(w / "a.pdf"));
  // Not signalled: the launcher ends on its own (Wait reads the watcher's output to its end,
  // which the launcher holds open until then).
  const morv::test::Exit exit = watcher->Wait(20s);
  EXPECT_TRUE(exit.exited && exit.status == 0);
  EXPECT_TRUE(w.Launches().at(0).ended);
  EXPECT_EQ(watcher->Stderr(), "");
}

// Option texts too large to pass on: a sparse 1 TiB option file counts as unreadable (the
// PDF is marked, the file stays), a text over exec's 128 KiB argument limit starts nothing.
// Each says so once; later scans add nothing.
TEST(HandoffWatcher, OversizedOptionTextsAreReportedOnce) {
  World w;
  w.Put("sparse.pdf", kComplete);
  w.Put("sparse.plist", "");
  ASSERT_EQ(truncate((w / "sparse.plist").c_str(), 1LL << 40), 0);
  w.Put("long.pdf", kComplete);
  w.Put("long.plist", Opt(kModeKey, "1") + " filler='" + std::string(200 * 1024, 'f') + "'");

  auto watcher = w.StartWatcher();
  ASSERT_TRUE(WaitUntil([&] { return Marked(w / "sparse.pdf") && Marked(w / "long.pdf"); }, 30s))
      << watcher->Stderr();
  EXPECT_TRUE(Exists(w / "sparse.plist"));
  EXPECT_FALSE(Exists(w / "long.plist"));
  EXPECT_TRUE(w.Launches().empty());
  std::this_thread::sleep_for(4500ms);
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
  if (setxattr(path.c_str(), kFinderInfo, info.data(), info.size(), 0) != 0) return true;
  removexattr(path.c_str(), kFinderInfo);
  return false;
}

// A PDF whose mark cannot be set (attribute space full) and whose option file cannot be
// removed (sticky folder, another owner) is still handed off only once per run, which the
// watcher says once. Runs as nobody, so the option file is another user's.
TEST(HandoffWatcher, UnmarkablePdfIsHandedOffOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the watcher as another user";
  World w;
  const uid_t nobody = 65534;
  w.Put("a.pdf", kComplete);
  w.Put("a.plist", Opt(kModeKey, "1"));
  if (!FillAttributeSpace(w / "a.pdf")) GTEST_SKIP() << "no attribute limit on this file system";
  ASSERT_EQ(chown((w / "a.pdf").c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(w.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(w.spool().c_str(), 01777), 0);
  ASSERT_TRUE(WriteFile(w.Env().at("MORV_TEST_LAUNCH_RECORD"), ""));
  ASSERT_EQ(chmod(w.Env().at("MORV_TEST_LAUNCH_RECORD").c_str(), 0666), 0);

  ProcessOptions options;
  options.env = w.Env();
  options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                  morv::test::Program("HandoffWatcher")};
  Process watcher("/usr/bin/setpriv", options);
  ASSERT_TRUE(WaitUntil([&] { return !watcher.Stderr().empty(); }, 30s));
  // Three more scans.
  std::this_thread::sleep_for(6500ms);
  EXPECT_EQ(w.Launches().size(), 1u);
  EXPECT_TRUE(Exists(w / "a.plist"));
  EXPECT_FALSE(Marked(w / "a.pdf"));
  ExpectCleanStop(watcher);
  EXPECT_EQ(watcher.Stderr(), "The handled mark could not be set on " + w / "a.pdf" +
                                  ": No space left on device; it is not handed off again while "
                                  "the watcher runs.\n");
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
  w.Put("a.pdf", kComplete);
  w.Put("a.plist", Opt(kModeKey, "1"));

  ProcessOptions options;
  options.env = w.Env();
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak checker needs a thread
  std::string program = "/usr/bin/prlimit";
  options.args = {"--nproc=1:1", "--", morv::test::Program("HandoffWatcher")};
  if (geteuid() == 0) {
    // Root ignores the process limit: run as nobody, which is given the test tree.
    ChownTree(w.root(), 65534, 65534);
    options.args.insert(options.args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program});
    program = "/usr/bin/setpriv";
  }
  Process watcher(program, options);

  ASSERT_TRUE(WaitUntil([&] { return !Exists(w / "a.plist"); }, 30s)) << watcher.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return Marked(w / "a.pdf"); }, 10s));
  EXPECT_TRUE(w.Launches().empty());
  ExpectCleanStop(watcher);
  EXPECT_EQ(watcher.Stderr(), "The fork failed!: Resource temporarily unavailable\n");
}

}  // namespace
