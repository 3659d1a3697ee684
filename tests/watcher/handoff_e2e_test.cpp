// SPDX-License-Identifier: Apache-2.0
// End to end: HandoffWatcher, the real YroPreviewLaunch at the launcher path, the preview
// application stand-in beside the job's application path, and a private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/preview_spool.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"

namespace morv::test {
namespace {

using namespace std::chrono_literals;

// A test root with the driver installed, the real launcher at its path, a private session bus,
// and the watcher started on demand.
class HandoffEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.MakeSpool());
    ASSERT_TRUE(root_.MakeInstallationFolder());
    ASSERT_TRUE(root_.InstallLauncher(Program("YroPreviewLaunch"), true));
    ASSERT_FALSE(bus_.address().empty());
  }

  std::unique_ptr<Process> StartWatcher() const {
    ProcessOptions options;
    options.env = {{"MORV_ROOT", root_.root()},
                   {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                   {"MORV_PREVIEW_RECORD", app_record}};
    return std::make_unique<Process>(Program("HandoffWatcher"), options);
  }

  PreviewRoot root_;
  SessionBus bus_{root_.root()};
  const std::string& root = root_.root();
  const std::string& spool = root_.spool();
  const std::string app_record = root + "/app.record";
};

TEST_F(HandoffEndToEnd, DroppedJobReachesThePreviewApplication) {
  // The application bundle sits beside the path the job's options name.
  const std::string apps = root + "/Applications/Torvi Yro";
  ASSERT_TRUE(MakeDirs(apps));
  std::filesystem::copy(MORV_PREVIEW_APP_BUNDLE, apps + "/Torvi Yro Preview.app",
                        std::filesystem::copy_options::recursive);
  auto watcher = StartWatcher();

  const std::string options_text =
      Opt("com.apple.print.PrintSettings.kPreviewMode..n.", "1") + " " +
      Opt("com.apple.print.JobInfo.PMJobName", "Site plan") + " " +
      Opt("com.apple.print.PrintSettings.kPreviewAPPPath", apps + "/Torvi Yro Preview.app") + " " +
      Opt("com.apple.print.PrintSettings.kYroPreviewNotifName", "YroPreviewJob");
  ASSERT_TRUE(WriteFile(spool + "plan.plist", options_text));
  ASSERT_TRUE(WriteFile(spool + "plan.pdf", "%PDF-1.4\n%%EOF\n"));

  // One polling interval plus the launch, with room for a loaded machine.
  const bool delivered = WaitUntil(
      [&] { return ReadFile(app_record).find("\"event\":\"job\"") != std::string::npos; }, 30s);
  const pid_t app = ApplicationStartedPid(app_record);
  if (app > 0 && kill(app, SIGTERM) == 0) {
    // Started detached by the launcher, so not our child: wait until its pid is gone.
    WaitUntil([&] { return kill(app, 0) != 0; }, 20s);
  }
  ASSERT_TRUE(delivered) << ReadFile(app_record);

  const std::string record = ReadFile(app_record);
  const size_t job = record.find("\"event\":\"job\"");
  EXPECT_EQ(record.find("\"event\":\"job\"", job + 1), std::string::npos) << record;
  const std::string line = record.substr(job, record.find('\n', job) - job);
  EXPECT_NE(line.find("\"name\":\"YroPreviewJob\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"MORVExtraKitDocumentName\":\"Site plan\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"MORVExtraKitPDFPath\":\"" + spool + "plan.pdf\""), std::string::npos)
      << line;
  EXPECT_NE(line.find("\"com.apple.print.PrintSettings.kPreviewMode..n.\":\"1\""),
            std::string::npos)
      << line;

  ASSERT_TRUE(WaitUntil([&] { return HandedOff(spool, "plan"); }, 20s));
  char info[32];
  ASSERT_EQ(getxattr((spool + "plan.pdf").c_str(), "user.com.apple.FinderInfo", info, 32), 32);
  EXPECT_EQ(info[9] & 0x0E, 0x0C);

  watcher->Signal(SIGTERM);
  EXPECT_EQ(watcher->Wait(20s).status, 0);
  EXPECT_EQ(watcher->Stderr(), "");
}

// Runs `script` with /bin/sh as nobody, with `args` as $1, $2, ...; true when it succeeded.
bool RunAsNobody(const std::string& script, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = {
      "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh", "-c", script, "sh"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  const RunResult result = Run("/usr/bin/setpriv", options);
  EXPECT_EQ(result.err, "");
  return result.exit.exited && result.exit.status == 0;
}

// Another local user plants an application bundle in a world-writable folder, and a job of the
// watcher's user names it (the user's own PDF and option file: the watcher passes over jobs
// of other users). The launcher (here run by root) refuses the bundle: its code never runs.
// The job is still handed off once.
TEST_F(HandoffEndToEnd, BundleAnotherUserCanChangeIsNeverStarted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string scratch = root + "/tmp";  // stands for /tmp: sticky, world-writable
  ASSERT_TRUE(MakeDirs(scratch));
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(spool.c_str(), 01777), 0);
  ASSERT_EQ(chmod(scratch.c_str(), 01777), 0);

  // The attacker's side, as nobody: the bundle.
  const std::string hostile = scratch + "/X";
  const std::string bundle = hostile + "/Torvi Yro Preview.app";
  const std::string ran = hostile + "/ran";
  ASSERT_TRUE(RunAsNobody(
      "set -e; umask 0; mkdir -p \"$1/Contents/MacOS\"; printf APPLYroP > \"$1/Contents/PkgInfo\";"
      "printf '#!/bin/sh\\necho ran > \"%s\"\\n' \"$2\" > \"$1/Contents/MacOS/Torvi Yro Preview\";"
      "chmod 0777 \"$1/Contents/MacOS/Torvi Yro Preview\"",
      {bundle, ran}));
  // The user's job that points at it.
  ASSERT_TRUE(WriteFile(spool + "job.pdf", "%PDF-1.4\n%%EOF\n"));
  ASSERT_TRUE(WriteFile(
      spool + "job.plist",
      "com.apple.print.PrintSettings.kPreviewMode..n.=1 "
      "com.apple.print.PrintSettings.kPreviewAPPPath='" +
          hostile + "/x' com.apple.print.PrintSettings.kYroPreviewNotifName=YroPreviewJob"));
  // The planted executable works: run directly, it leaves its trace.
  ASSERT_TRUE(RunAsNobody("\"$1/Contents/MacOS/Torvi Yro Preview\" && rm \"$2\"", {bundle, ran}));

  auto watcher = StartWatcher();

  // The launcher finds no bundle it may start, waits out its ten seconds, and ends; then the
  // option file goes and the PDF is marked.
  EXPECT_TRUE(WaitUntil([&] { return HandedOff(spool, "job"); }, 40s));
  EXPECT_FALSE(Exists(ran));
  watcher->Signal(SIGTERM);
  EXPECT_EQ(watcher->Wait(20s).status, 0);
  EXPECT_EQ(watcher->Stderr(), "");

  // What nobody made is removed as nobody; then the folders are root's alone again.
  EXPECT_TRUE(RunAsNobody("rm -rf -- \"$1\"", {hostile}));
  EXPECT_EQ(unlink((spool + "job.pdf").c_str()), 0);
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  ASSERT_EQ(chmod(spool.c_str(), 0755), 0);
}

}  // namespace
}  // namespace morv::test
