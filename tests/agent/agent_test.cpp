// SPDX-License-Identifier: Apache-2.0
// PreviewAgent under a private cupsd with a preview queue, run as two ordinary users: each
// user's agent brings that user's held jobs, and only those, into the shared spool folder as
// the user's own files; a plain-text job arrives as a PDF made by CUPS's filters; names another
// user planted (a link, a FIFO) are never written through. End to end, with the watcher, the
// real launcher and the application stand-in on the user's session bus: the application's
// Print releases the job, which prints byte for byte; its Discard cancels it.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "common/paths.h"
#include "common/preview_options.h"
#include "tests/support/cups_world.h"
#include "tests/support/files.h"
#include "tests/support/preview_spool.h"
#include "tests/support/process.h"
#include "tests/support/test_user.h"

namespace {

using morv::test::Process;
using morv::test::ProcessOptions;
using morv::test::RunResult;
using morv::test::TestUser;
using morv::test::cupsworld::CupsWorld;
using morv::test::cupsworld::PatternBytes;
namespace cw = morv::test::cupsworld;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One job as the spool folder holds it.
struct SpooledJob {
  std::string base;
  uid_t owner = 0;
  mode_t pdf_mode = 0;
  std::string pdf;
  std::map<std::string, std::string> options;
};

// Every job (PDF with its option file) in `spool`, by job id.
std::map<int, SpooledJob> SpooledJobs(const std::string& spool) {
  std::map<int, SpooledJob> jobs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(spool, ec)) {
    const std::string name = entry.path().filename();
    if (!name.ends_with(".plist") || entry.is_symlink()) continue;
    const std::string base = name.substr(0, name.size() - 6);
    struct stat st {};
    if (lstat((spool + base + ".pdf").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    SpooledJob job;
    job.base = base;
    job.owner = st.st_uid;
    job.pdf_mode = st.st_mode & 07777;
    job.pdf = morv::test::ReadFile(spool + base + ".pdf");
    cups_option_t* options = nullptr;
    const int n = cupsParseOptions(morv::test::ReadFile(spool + name).c_str(), 0, &options);
    for (int i = 0; i < n; ++i) job.options[options[i].name] = options[i].value;
    cupsFreeOptions(n, options);
    jobs[std::atoi(job.options[morv::preview::kJobIdOption].c_str())] = job;
  }
  return jobs;
}

class PreviewAgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (getuid() != 0) return;
    shared_ = new morv::test::cupsworld::PreviewWorld("morvaa", "morvab");
    world_ = &shared_->world;
    alice_ = &shared_->first;
    bob_ = &shared_->second;
    ready_ = shared_->ready;
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
    world_ = nullptr;
    alice_ = bob_ = nullptr;
  }

  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "cupsd runs the root-owned backend only as root";
    ASSERT_TRUE(world_->started()) << world_->start_output();
    ASSERT_TRUE(ready_) << world_->ErrorLog();
    ASSERT_TRUE(alice_->made() && bob_->made());
    // The package's layout under the test root: root's folders, the spool folder sticky.
    ASSERT_TRUE(root_.MakeSpool());
    ASSERT_TRUE(root_.MakeInstallationFolder());
    ASSERT_TRUE(root_.InstallLauncher(morv::test::Program("YroPreviewLaunch"), false));
    const std::string app = root_.root() + std::string(morv::paths::kPreviewApplication);
    fs::copy(MORV_PREVIEW_APP_BUNDLE, app, fs::copy_options::recursive);
    for (fs::path p = root_.spool(); p.string().size() > 1; p = p.parent_path()) {
      chmod(p.c_str(), 0755);
      if (p == fs::path(root_.root()).parent_path()) break;
    }
    chmod(fs::path(root_.spool()).c_str(), 01777);
    // Each user's own folder (temporary files, the application's record).
    for (const TestUser* user : {alice_, bob_}) {
      const std::string home = root_.root() + "/home-" + user->name();
      ASSERT_TRUE(morv::test::MakeDirs(home, 0700));
      ASSERT_EQ(chown(home.c_str(), user->uid(), user->gid()), 0);
    }
  }

  std::string Home(const TestUser& user) const { return root_.root() + "/home-" + user.name(); }

  // What every program of `user`'s session gets.
  ProcessOptions SessionOptions(const TestUser& user) const {
    ProcessOptions options;
    options.env = {{"MORV_ROOT", root_.root()},
                   {"CUPS_SERVER", world_->Var("CUPS_SOCKET")},
                   // Where the agent finds the scheduler's request folder.
                   {"CUPS_SERVERROOT", world_->dir() + "/etc"},
                   {"HOME", Home(user)},
                   {"TMPDIR", Home(user)},
                   {"MORV_PREVIEW_RECORD", Home(user) + "/app.record"}};
    options.unset_env = {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
    return options;
  }

  std::unique_ptr<Process> StartAgent(const TestUser& user) const {
    return std::make_unique<Process>(
        "/usr/bin/setpriv", user.As(morv::test::Program("PreviewAgent"), SessionOptions(user)));
  }

  // The user's whole preview session: a session bus of its own (in the user's folder), the
  // agent and the watcher; the application stand-in acts on each job with `action`.
  std::unique_ptr<Process> StartSession(const TestUser& user, const std::string& action) const {
    ProcessOptions options = SessionOptions(user);
    options.env["MORV_PREVIEW_ACTION"] = action;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + Home(user) + "/bus";
    options.unset_env = {"XDG_RUNTIME_DIR"};
    options.args = {"-c",
                    "dbus-daemon --session --nofork --address=\"$DBUS_SESSION_BUS_ADDRESS\" &\n"
                    "while [ ! -S \"$HOME/bus\" ]; do sleep 0.05; done\n"
                    "\"$1\" & \"$2\" & wait",
                    "sh", morv::test::Program("PreviewAgent"),
                    morv::test::Program("HandoffWatcher")};
    return std::make_unique<Process>("/usr/bin/setpriv", user.As("/bin/sh", options));
  }

  // `user` prints `path` to `queue` with lp over the local socket; the job id, or 0.
  int PrintAs(const TestUser& user, const std::string& path,
              const std::vector<std::string>& extra = {}) const {
    ProcessOptions options = SessionOptions(user);
    options.args = {"-d", "plotter-preview"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.args.push_back(path);
    const RunResult r = user.Run("/usr/bin/lp", options);
    const std::string marker = "request id is plotter-preview-";
    const auto at = r.out.find(marker);
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    return at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + marker.size());
  }

  // A document readable by everyone.
  std::string Document(const std::string& name, const std::string& data) const {
    const std::string path = root_.root() + "/" + name;
    EXPECT_TRUE(morv::test::WriteFile(path, data));
    chmod(path.c_str(), 0644);
    return path;
  }

  static morv::test::cupsworld::PreviewWorld* shared_;
  static CupsWorld* world_;
  static TestUser* alice_;
  static TestUser* bob_;
  static bool ready_;
  morv::test::PreviewRoot root_;
};

morv::test::cupsworld::PreviewWorld* PreviewAgentTest::shared_ = nullptr;
CupsWorld* PreviewAgentTest::world_ = nullptr;
TestUser* PreviewAgentTest::alice_ = nullptr;
TestUser* PreviewAgentTest::bob_ = nullptr;
bool PreviewAgentTest::ready_ = false;

std::string SmallPdf(unsigned seed) {
  return "%PDF-1.4\n%" + PatternBytes(3000, seed) + "\n%%EOF\n";
}

TEST_F(PreviewAgentTest, EachUsersAgentWritesThatUsersHeldJobsOnlyAsTheUsersOwnFiles) {
  auto alice_agent = StartAgent(*alice_);
  auto bob_agent = StartAgent(*bob_);
  const std::string alice_pdf = SmallPdf(1);
  const int plan = PrintAs(*alice_, Document("plan.pdf", alice_pdf), {"-t", "Site plan"});
  const int layout = PrintAs(*alice_, Document("layout.pdf", SmallPdf(2)),
                             {"-o", "MORVPreviewMode=FreeLayout", "-o", "copies=2"});
  const int notes = PrintAs(*alice_, Document("notes.txt", "Roll 2: 914 mm\nplain text\n"));
  const int bobs = PrintAs(*bob_, Document("bob.pdf", SmallPdf(3)));
  ASSERT_TRUE(plan > 0 && layout > 0 && notes > 0 && bobs > 0);

  std::map<int, SpooledJob> jobs;
  ASSERT_TRUE(morv::test::WaitUntil(
      [&] {
        jobs = SpooledJobs(root_.spool());
        return jobs.size() >= 4;
      },
      60s))
      << jobs.size() << "\nalice: " << alice_agent->Stderr() << "\nbob: " << bob_agent->Stderr();
  EXPECT_EQ(jobs.size(), 4u);
  for (int id : {plan, layout, notes}) {
    SCOPED_TRACE("job " + std::to_string(id));
    const SpooledJob& job = jobs[id];
    EXPECT_EQ(job.owner, alice_->uid());
    EXPECT_EQ(job.pdf_mode, 0600u);
    EXPECT_TRUE(job.pdf.starts_with("%PDF"));
    // No "still being copied" mark left on it.
    char info[32] = {};
    const std::string pdf_path = root_.spool() + job.base + ".pdf";
    const ssize_t got = getxattr(pdf_path.c_str(), morv::test::kFinderInfoAttribute, info, 32);
    EXPECT_TRUE(got <= 0 || std::string(info, 8) != "brokMACS");
    EXPECT_EQ(job.options.at(morv::preview::kJobPrinterUriOption),
              "ipp://localhost/printers/plotter-preview");
    EXPECT_EQ(job.options.at(morv::preview::kPrintQueueOption), "plotter");
    EXPECT_EQ(job.options.at(morv::preview::kAppPathOption),
              root_.root() + std::string(morv::paths::kPreviewApplication));
    EXPECT_EQ(job.options.at(morv::preview::kNotifNameOption), "MORVYroPreviewNotification");
    EXPECT_EQ(job.options.at(morv::preview::kFreeLayoutNotifNameOption),
              "MORVYroPreviewFreeLayoutNotification");
  }
  EXPECT_EQ(jobs[plan].pdf, alice_pdf);
  EXPECT_EQ(jobs[plan].options[morv::preview::kJobNameOption], "Site plan");
  EXPECT_EQ(jobs[plan].options[morv::preview::kPreviewModeOption], "1");
  EXPECT_EQ(jobs[layout].options[morv::preview::kPreviewModeOption], "2");
  EXPECT_EQ(jobs[layout].options["copies"], "2");
  // The text came through CUPS's filters.
  EXPECT_TRUE(jobs[notes].pdf.find("%%EOF") != std::string::npos) << jobs[notes].pdf.size();
  EXPECT_EQ(jobs[bobs].owner, bob_->uid());
  EXPECT_EQ(alice_agent->Stderr(), "");
  EXPECT_EQ(bob_agent->Stderr(), "");
  // Still held: only the application releases or cancels.
  EXPECT_EQ(world_->GetJobState(plan), cw::kJobHeld);
  for (int id : {plan, layout, notes, bobs}) world_->Client("cancel", {std::to_string(id)});
}

TEST_F(PreviewAgentTest, NamesAnotherUserPlantedAreNeverWrittenThrough) {
  // Bob learns the next job id from a job of his own, then plants a link and a FIFO under the
  // names Alice's next two jobs will be written as.
  const int bobs = PrintAs(*bob_, Document("bob.pdf", SmallPdf(4)));
  ASSERT_GT(bobs, 0);
  const std::string spool = root_.spool();
  const std::string base1 =
      "morv-" + std::to_string(alice_->uid()) + "-" + std::to_string(bobs + 1);
  const std::string base2 =
      "morv-" + std::to_string(alice_->uid()) + "-" + std::to_string(bobs + 2);
  const std::string target = Home(*bob_) + "/target";
  ProcessOptions plant;
  plant.args = {"-c",
                "echo bob > \"$1\" && ln -s \"$1\" \"$2\" && mkfifo -m 0666 \"$3\"",
                "sh",
                target,
                spool + base1 + ".pdf",
                spool + base2 + ".plist"};
  ASSERT_EQ(bob_->Run("/bin/sh", plant).exit.status, 0);

  auto agent = StartAgent(*alice_);
  const std::string one = SmallPdf(5), two = SmallPdf(6);
  ASSERT_EQ(PrintAs(*alice_, Document("one.pdf", one)), bobs + 1);
  ASSERT_EQ(PrintAs(*alice_, Document("two.pdf", two)), bobs + 2);
  std::map<int, SpooledJob> jobs;
  ASSERT_TRUE(morv::test::WaitUntil(
      [&] {
        jobs = SpooledJobs(spool);
        return jobs.count(bobs + 1) && jobs.count(bobs + 2);
      },
      60s))
      << agent->Stderr();
  // Written under other names, whole; the planted things are as Bob left them.
  EXPECT_EQ(jobs[bobs + 1].pdf, one);
  EXPECT_EQ(jobs[bobs + 2].pdf, two);
  EXPECT_NE(jobs[bobs + 1].base, base1);
  EXPECT_NE(jobs[bobs + 2].base, base2);
  EXPECT_EQ(morv::test::ReadFile(target), "bob\n");
  struct stat st {};
  ASSERT_EQ(lstat((spool + base2 + ".plist").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(morv::test::Exists(spool + base2 + ".pdf"));
  // Said once each.
  std::this_thread::sleep_for(3s);
  const std::string said = agent->Stderr();
  for (const std::string& name : {base1 + ".pdf", base2 + ".plist"}) {
    const auto first = said.find(name);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(name, first + 1), std::string::npos) << said;
  }
  for (int id : {bobs, bobs + 1, bobs + 2}) world_->Client("cancel", {std::to_string(id)});
}

// The record lines of the application stand-in with `event`.
size_t CountEvents(const std::string& record, const std::string& event) {
  size_t count = 0;
  for (size_t at = record.find("\"event\":\"" + event + "\""); at != std::string::npos;
       at = record.find("\"event\":\"" + event + "\"", at + 1))
    ++count;
  return count;
}

TEST_F(PreviewAgentTest, PrintFromThePreviewApplicationPrintsTheJobByteForByte) {
  auto alice_session = StartSession(*alice_, "release");
  auto bob_session = StartSession(*bob_, "release");
  const std::string data = "%PDF-1.4\n%" + PatternBytes(300000, 7) + "\n%%EOF\n";
  const int before = world_->LastEndedJob();
  const int id = PrintAs(*alice_, Document("release.pdf", data));
  ASSERT_GT(id, 0);
  const std::string record = Home(*alice_) + "/app.record";
  ASSERT_TRUE(morv::test::WaitUntil(
      [&] { return CountEvents(morv::test::ReadFile(record), "release") > 0; }, 90s))
      << morv::test::ReadFile(record) << alice_session->Stderr();
  EXPECT_NE(morv::test::ReadFile(record).find("\"result\":0"), std::string::npos)
      << morv::test::ReadFile(record);
  EXPECT_EQ(world_->WaitJobDone(id), cw::kJobCompleted);
  ASSERT_TRUE(morv::test::WaitUntil([&] { return world_->LastEndedJob() > before; }, 30s));
  EXPECT_EQ(world_->ReceivedData(world_->LastEndedJob()), data);
  // Bob's session saw nothing of it.
  EXPECT_EQ(CountEvents(morv::test::ReadFile(Home(*bob_) + "/app.record"), "job"), 0u);
}

TEST_F(PreviewAgentTest, DiscardFromThePreviewApplicationCancelsTheJob) {
  auto session = StartSession(*alice_, "cancel");
  const int before = world_->LastEndedJob();
  const int id = PrintAs(*alice_, Document("discard.pdf", SmallPdf(8)));
  ASSERT_GT(id, 0);
  const std::string record = Home(*alice_) + "/app.record";
  ASSERT_TRUE(morv::test::WaitUntil(
      [&] { return CountEvents(morv::test::ReadFile(record), "cancel") > 0; }, 90s))
      << morv::test::ReadFile(record) << session->Stderr();
  EXPECT_NE(morv::test::ReadFile(record).find("\"result\":0"), std::string::npos);
  EXPECT_EQ(world_->WaitJobDone(id, 20), cw::kJobCanceled);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(world_->LastEndedJob(), before);
}

TEST_F(PreviewAgentTest, AJobAnotherUserDropsIntoTheSpoolFolderNeverReachesThisUser) {
  // Bob's job files, open to all (the watcher opens a PDF read-write, so only such files of
  // another user could pass), naming the installed application.
  auto session = StartSession(*alice_, "cancel");
  const std::string spool = root_.spool();
  const std::string options = morv::preview::FormatOptionText(
      {{morv::preview::kPreviewModeOption, "1"},
       {morv::preview::kJobNameOption, "From Bob"},
       {morv::preview::kAppPathOption,
        root_.root() + std::string(morv::paths::kPreviewApplication)},
       {morv::preview::kNotifNameOption, "MORVYroPreviewNotification"}});
  ProcessOptions drop;
  drop.args = {"-c",
               "umask 0; printf '%s' \"$3\" > \"$2\" && printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$1\"",
               "sh",
               spool + "bob.pdf",
               spool + "bob.plist",
               options};
  ASSERT_EQ(bob_->Run("/bin/sh", drop).exit.status, 0);
  // Three of the watcher's scans, and a job of Alice's own to show her session works.
  const int id = PrintAs(*alice_, Document("alice.pdf", SmallPdf(9)));
  ASSERT_GT(id, 0);
  const std::string record = Home(*alice_) + "/app.record";
  ASSERT_TRUE(morv::test::WaitUntil(
      [&] { return CountEvents(morv::test::ReadFile(record), "cancel") > 0; }, 90s))
      << morv::test::ReadFile(record) << session->Stderr();
  std::this_thread::sleep_for(6s);
  const std::string text = morv::test::ReadFile(record);
  EXPECT_EQ(CountEvents(text, "job"), 1u) << text;
  EXPECT_EQ(text.find("From Bob"), std::string::npos) << text;
  EXPECT_TRUE(morv::test::Exists(spool + "bob.plist"));
}

}  // namespace
