// SPDX-License-Identifier: Apache-2.0
#include "HandoffWatcher/LauncherUnit.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/run_loop.h"
#include "platform/user_manager.h"

extern char** environ;

namespace morv::watcher {
namespace {

bool g_through_manager = false;

// Prefix of the launcher's transient service names.
constexpr char kUnitPrefix[] = "morv-preview-launch";
// After a stop signal a running launcher gets this long to end; then the watcher leaves it
// running (it ends by itself once its job is posted or its wait has timed out) and ends.
constexpr std::chrono::milliseconds kStopGrace(3000);

}  // namespace

bool WaitForLauncherEnd(int fd, const std::function<bool()>& ended,
                        std::chrono::milliseconds poll) {
  platform::RunLoop& loop = platform::RunLoop::Current();
  std::optional<std::chrono::steady_clock::time_point> give_up;
  for (;;) {
    if (ended()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!give_up && loop.stop_requested()) give_up = now + kStopGrace;
    std::chrono::milliseconds wait(-1);
    if (give_up) {
      if (now >= *give_up) return false;
      wait = std::chrono::ceil<std::chrono::milliseconds>(*give_up - now);
    }
    if (fd < 0 && (wait.count() < 0 || wait > poll)) wait = poll;
    // A wait that fails fails again at once: leave the launcher rather than spin.
    if (loop.WaitReadable(fd, wait) == platform::RunLoop::WaitResult::kFailed) return false;
  }
}

void SetLaunchThroughUserManager(bool on) {
  g_through_manager = on;
}

bool LaunchThroughUserManager() {
  return g_through_manager;
}

void RunLauncherThroughUserManager(const std::string& launcher,
                                   const std::vector<std::string>& argv,
                                   const std::string& printable_pdf_path) {
  auto fail = [&](int r, const std::string& detail) {
    std::fprintf(stderr,
                 "The preview launcher could not be started for %s through the user's service "
                 "manager: %s%s%s\n",
                 printable_pdf_path.c_str(), std::strerror(-r), detail.empty() ? "" : ": ",
                 detail.c_str());
  };
  int r = 0;
  std::unique_ptr<platform::UserManager> manager = platform::UserManager::Connect(&r);
  if (manager == nullptr) return fail(r, "");
  // The launcher gets the watcher's environment, as a child would.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!platform::IsManagerVariable(*e)) environment.emplace_back(*e);
  }
  std::string job;
  if (r = manager->StartService(kUnitPrefix, launcher, argv, environment, &job); r < 0) {
    return fail(r, manager->error_text());
  }
  (void)WaitForLauncherEnd(
      manager->fd(), [&] { return manager->Dispatch() < 0 || manager->JobResult(job); },
      std::chrono::milliseconds(-1));
}

}  // namespace morv::watcher
