// SPDX-License-Identifier: Apache-2.0
// The held-job calls against a private cupsd, made as two ordinary users over the scheduler's
// local socket: a preview queue under the preview queues' operation policy holds every job;
// its owner releases (prints) or cancels it, another user can do neither, not even by claiming
// the owner's name; a PDF submitted without hold prints at once.
#include "platform/held_jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "tests/support/cups_world.h"
#include "tests/support/files.h"
#include "tests/support/test_user.h"

namespace {

using morv::test::ProcessOptions;
using morv::test::RunResult;
using morv::test::TestUser;
using morv::test::cupsworld::CupsWorld;
using morv::test::cupsworld::PatternBytes;
namespace cw = morv::test::cupsworld;

constexpr char kPreviewUri[] = "ipp://localhost/printers/plotter-preview";

// What one call of held_job_client printed.
struct CallResult {
  int result = 1;
  std::string err;
};

class HeldJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (getuid() != 0) return;
    shared_ = new morv::test::cupsworld::PreviewWorld("morvha", "morvhb");
    world_ = &shared_->world;
    owner_ = &shared_->first;
    other_ = &shared_->second;
    ready_ = shared_->ready;
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
    world_ = nullptr;
    owner_ = other_ = nullptr;
  }

  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "cupsd runs the root-owned backend only as root";
    ASSERT_TRUE(world_->started()) << world_->start_output();
    ASSERT_TRUE(ready_) << world_->ErrorLog();
    ASSERT_TRUE(owner_->made() && other_->made());
    // The users' files: readable by them, in a folder they may pass.
    chmod(files_.path().c_str(), 0755);
  }

  // The environment of a client run as `user` (claiming `claimed` when not empty).
  ProcessOptions UserOptions(const std::string& claimed = "") const {
    ProcessOptions options;
    options.env["CUPS_SERVER"] = world_->Var("CUPS_SOCKET");
    options.env["HOME"] = "/nonexistent";
    if (!claimed.empty()) options.env["CUPS_USER"] = claimed;
    return options;
  }

  // A file of `size` pattern bytes, readable by everyone.
  std::string MakeDocument(const std::string& name, const std::string& data) {
    const std::string path = files_ / name;
    EXPECT_TRUE(morv::test::WriteFile(path, data));
    chmod(path.c_str(), 0644);
    return path;
  }

  // `user` prints `path` to `queue` with lp over the local socket; the job id, or 0.
  int PrintAs(const TestUser& user, const std::string& queue, const std::string& path) {
    ProcessOptions options = UserOptions();
    options.args = {"-d", queue, path};
    const RunResult r = user.Run("/usr/bin/lp", options);
    const std::string marker = "request id is " + queue + "-";
    const auto at = r.out.find(marker);
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    return at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + marker.size());
  }

  // held_job_client `args` run as `user`, claiming `claimed` as CUPS user when given.
  CallResult Call(const TestUser& user, const std::vector<std::string>& args,
                  const std::string& claimed = "") {
    ProcessOptions options = UserOptions(claimed);
    options.args = args;
    const RunResult r = user.Run(MORV_HELD_JOB_CLIENT, options);
    CallResult call;
    const auto at = r.out.find("result=");
    EXPECT_NE(at, std::string::npos) << r.out << r.err;
    if (at == std::string::npos) return call;
    call.result = std::atoi(r.out.c_str() + at + 7);
    const auto err = r.out.find("err=");
    if (err != std::string::npos) call.err = r.out.substr(err + 4);
    return call;
  }

  static morv::test::cupsworld::PreviewWorld* shared_;
  static CupsWorld* world_;
  static TestUser* owner_;
  static TestUser* other_;
  static bool ready_;
  morv::test::TempDir files_;
};

morv::test::cupsworld::PreviewWorld* HeldJobs::shared_ = nullptr;
CupsWorld* HeldJobs::world_ = nullptr;
TestUser* HeldJobs::owner_ = nullptr;
TestUser* HeldJobs::other_ = nullptr;
bool HeldJobs::ready_ = false;

TEST_F(HeldJobs, OnlyTheOwnerReleasesTheHeldJobWhichThenPrintsByteForByte) {
  const std::string data = PatternBytes(200000, 21);
  const int id = PrintAs(*owner_, "plotter-preview", MakeDocument("plot.bin", data));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(morv::test::WaitUntil([&] { return world_->GetJobState(id) == cw::kJobHeld; }))
      << world_->GetJobState(id);
  const std::string id_text = std::to_string(id);

  // Another user, under its own name or claiming the owner's, can neither release nor cancel.
  for (const std::string& claimed : {std::string(), owner_->name()}) {
    SCOPED_TRACE("claimed user: " + claimed);
    EXPECT_EQ(Call(*other_, {"release", kPreviewUri, id_text}, claimed).result, -EACCES);
    EXPECT_EQ(Call(*other_, {"cancel", kPreviewUri, id_text}, claimed).result, -EACCES);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(world_->GetJobState(id), cw::kJobHeld);

  const int before = world_->LastEndedJob();
  const CallResult release = Call(*owner_, {"release", kPreviewUri, id_text});
  ASSERT_EQ(release.result, 0) << release.err;
  EXPECT_EQ(world_->WaitJobDone(id), cw::kJobCompleted) << world_->ErrorLog();
  ASSERT_TRUE(morv::test::WaitUntil([&] { return world_->LastEndedJob() > before; }));
  EXPECT_EQ(world_->ReceivedData(world_->LastEndedJob()), data);

  // Released once: the job is no longer held.
  EXPECT_EQ(Call(*owner_, {"release", kPreviewUri, id_text}).result, -ENOENT);
}

TEST_F(HeldJobs, TheOwnersCancelDiscardsTheHeldJobAndNothingPrints) {
  const int id = PrintAs(*owner_, "plotter-preview", MakeDocument("discard.bin", "discard me"));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(morv::test::WaitUntil([&] { return world_->GetJobState(id) == cw::kJobHeld; }));
  const int before = world_->LastEndedJob();

  const CallResult cancel = Call(*owner_, {"cancel", kPreviewUri, std::to_string(id)});
  ASSERT_EQ(cancel.result, 0) << cancel.err;
  EXPECT_EQ(world_->WaitJobDone(id, 10), cw::kJobCanceled);
  EXPECT_EQ(Call(*owner_, {"cancel", kPreviewUri, std::to_string(id)}).result, -ENOENT);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(world_->LastEndedJob(), before);
}

TEST_F(HeldJobs, SubmittedPdfPrintsAtOnceEvenOnAHoldingQueue) {
  const std::string pdf = "%PDF-1.4\n" + PatternBytes(5000, 3) + "\n%%EOF\n";
  const int before = world_->LastEndedJob();
  const CallResult submit =
      Call(*owner_, {"submit", "plotter-preview", MakeDocument("layout.pdf", pdf), "Layout"});
  ASSERT_GT(submit.result, 0) << submit.err;
  EXPECT_EQ(world_->WaitJobDone(submit.result), cw::kJobCompleted) << world_->ErrorLog();
  ASSERT_TRUE(morv::test::WaitUntil([&] { return world_->LastEndedJob() > before; }));
  EXPECT_EQ(world_->ReceivedData(world_->LastEndedJob()), pdf);
}

TEST_F(HeldJobs, ErrorsSayWhatWentWrong) {
  const std::string pdf = MakeDocument("ok.pdf", "%PDF-1.4\n%%EOF\n");
  const struct {
    std::vector<std::string> args;
    std::string server;  // "" the world's socket
    int expected;
  } cases[] = {
      {{"release", kPreviewUri, "99999"}, "", -ENOENT},
      {{"cancel", kPreviewUri, "99999"}, "", -ENOENT},
      {{"release", "", "1"}, "", -EINVAL},
      {{"cancel", kPreviewUri, "0"}, "", -EINVAL},
      {{"submit", "no-such-queue", pdf, "t"}, "", -ENOENT},
      {{"submit", "plotter", files_ / "missing.pdf", "t"}, "", -ENOENT},
      {{"submit", "plotter", files_.path(), "t"}, "", -EINVAL},
      {{"submit", "../plotter", pdf, "t"}, "", -EINVAL},
      {{"submit", "plotter", pdf, "t"}, files_ / "no-scheduler.sock", -ECONNREFUSED},
      {{"release", kPreviewUri, "1"}, files_ / "no-scheduler.sock", -ECONNREFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " on " + c.server);
    ProcessOptions options = UserOptions();
    options.args = c.args;
    if (!c.server.empty()) options.env["CUPS_SERVER"] = c.server;
    const RunResult r = owner_->Run(MORV_HELD_JOB_CLIENT, options);
    EXPECT_NE(r.out.find("result=" + std::to_string(c.expected) + "\n"), std::string::npos)
        << r.out << r.err;
  }
}

}  // namespace
