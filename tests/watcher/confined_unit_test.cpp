// SPDX-License-Identifier: Apache-2.0
// The watcher's user unit as shipped, run by a real user manager for a test user: the watcher
// confined (a user namespace of its own, a read-only system but for the spool folder), the
// launcher started by the manager outside that confinement, and the preview application,
// installed by root, started and given a scope of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/paths.h"
#include "tests/support/files.h"
#include "tests/support/preview_spool.h"
#include "tests/support/process.h"
#include "tests/support/test_user.h"
#include "tests/support/user_manager.h"

namespace morv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUnit = "/debian/printer-driver-morv.morv-handoff-watcher.user.service";

std::string Namespace(pid_t pid, const char* which) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + which, ec).string();
}

TEST(ConfinedWatcherUnit, HandsAJobToARootInstalledApplicationStartedOutsideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "starts a user manager for a user made for the test";
  // On the root file system, where the spool folder of an installation is: the unit's
  // private /tmp would hide a test root under /tmp from the watcher.
  setenv("TMPDIR", "/var/lib", 1);
  PreviewRoot root;
  unsetenv("TMPDIR");
  TestUser user("morvun");
  ASSERT_TRUE(user.made());
  ASSERT_TRUE(root.MakeSpool());
  ASSERT_TRUE(root.MakeInstallationFolder());
  ASSERT_TRUE(root.InstallLauncher(Program("YroPreviewLaunch"), false));
  const std::string app = root.root() + std::string(paths::kPreviewApplication);
  fs::copy(MORV_PREVIEW_APP_BUNDLE, app, fs::copy_options::recursive);
  for (fs::path p = root.spool(); p != "/var/lib"; p = p.parent_path()) chmod(p.c_str(), 0755);
  ASSERT_EQ(chmod(root.spool().c_str(), 01777), 0);
  const std::string home = root.root() + "/home";
  ASSERT_TRUE(MakeDirs(home + "/.config/systemd/user"));
  for (const char* d : {"", "/.config", "/.config/systemd", "/.config/systemd/user"}) {
    ASSERT_EQ(chown((home + d).c_str(), user.uid(), user.gid()), 0);
  }
  const std::string record = home + "/app.record";

  // The shipped unit, with the build's watcher and the test root in place of the installed
  // paths; every confinement setting stays as shipped.
  std::string unit = ReadFile(SourceDir() + kUnit);
  unit = std::regex_replace(unit, std::regex("/usr/libexec/morv/HandoffWatcher"),
                            Program("HandoffWatcher"));
  unit = std::regex_replace(unit, std::regex("ReadWritePaths=-/Library/\\S+"),
                            "ReadWritePaths=" + root.spool() + "\nEnvironment=MORV_ROOT=" +
                                root.root() + " MORV_PREVIEW_RECORD=" + record +
                                // (No journal here: what the watcher says goes to a file.)
                                "\nStandardError=append:" + home + "/watcher.log");
  ASSERT_NE(unit.find("--launch-through-user-manager"), std::string::npos);
  const std::string unit_path = home + "/.config/systemd/user/morv-handoff-watcher.service";
  ASSERT_TRUE(WriteFile(unit_path, unit));

  UserManagerWorld manager(user, home);
  ASSERT_TRUE(manager.started()) << manager.why();
  const RunResult start = manager.Systemctl({"start", "morv-handoff-watcher.service"});
  ASSERT_TRUE(start.exit.exited && start.exit.status == 0)
      << start.out << start.err
      << manager.Systemctl({"status", "morv-handoff-watcher.service"}).out;
  const pid_t watcher = manager.MainPid("morv-handoff-watcher.service");
  ASSERT_GT(watcher, 0) << manager.Systemctl({"status", "morv-handoff-watcher.service"}).out;

  // The user's job, as the preview agent writes it.
  const std::string options =
      Opt("com.apple.print.PrintSettings.kPreviewMode..n.", "1") + " " +
      Opt("com.apple.print.JobInfo.PMJobName", "Site plan") + " " +
      Opt("com.apple.print.PrintSettings.kPreviewAPPPath", app) + " " +
      Opt("com.apple.print.PrintSettings.kYroPreviewNotifName", "YroPreviewJob");
  for (const auto& [name, content] :
       {std::pair<std::string, std::string>{"plan.plist", options},
        std::pair<std::string, std::string>{"plan.pdf", "%PDF-1.4\n%%EOF\n"}}) {
    ASSERT_TRUE(WriteFile(root.spool() + name, content));
    ASSERT_EQ(chown((root.spool() + name).c_str(), user.uid(), user.gid()), 0);
  }
  // (WriteFile gives the folder it writes into the usual mode again.)
  ASSERT_EQ(chmod(root.spool().c_str(), 01777), 0);

  const bool delivered = WaitUntil(
      [&] { return ReadFile(record).find("\"event\":\"job\"") != std::string::npos; }, 60s);
  const pid_t started = ApplicationStartedPid(record);
  // Looked at while it runs; stopped by its pid afterwards.
  const std::string app_user_ns = started > 0 ? Namespace(started, "user") : "";
  const std::string app_cgroup =
      started > 0 ? ReadFile("/proc/" + std::to_string(started) + "/cgroup") : "";
  if (started > 0 && kill(started, SIGTERM) == 0) {
    WaitUntil([&] { return kill(started, 0) != 0; }, 20s);
  }
  const RunResult journal = manager.Systemctl({"status", "morv-handoff-watcher.service"});
  ASSERT_TRUE(delivered) << ReadFile(record) << journal.out << ReadFile(home + "/watcher.log");
  EXPECT_NE(ReadFile(record).find("\"MORVExtraKitDocumentName\":\"Site plan\""), std::string::npos);

  // The watcher is confined: a user namespace of its own, in which root's files are nobody's.
  EXPECT_NE(Namespace(watcher, "user"), Namespace(manager.pid(), "user"));
  EXPECT_NE(Namespace(watcher, "mnt"), Namespace(manager.pid(), "mnt"));
  // The application is not: the manager's own user namespace, and a scope of its own.
  EXPECT_EQ(app_user_ns, Namespace(manager.pid(), "user"));
  EXPECT_NE(app_cgroup.find("/app-morv-yropreview-" + std::to_string(started) + ".scope"),
            std::string::npos)
      << app_cgroup;

  // The watcher wrote its mark through the one folder it may write.
  EXPECT_TRUE(WaitUntil([&] { return HandedOff(root.spool(), "plan"); }, 30s))
      << ReadFile(home + "/watcher.log")
      << manager.Systemctl({"list-units", "--all", "morv-preview-launch-*"}).out;
  EXPECT_TRUE(HasHandledMark(root.spool() + "plan.pdf"));
  const RunResult stop = manager.Systemctl({"stop", "morv-handoff-watcher.service"});
  EXPECT_EQ(stop.exit.status, 0) << stop.err;
}

}  // namespace
}  // namespace morv::test
