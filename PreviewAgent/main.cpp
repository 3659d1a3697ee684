// SPDX-License-Identifier: Apache-2.0
// PreviewAgent: in a user's graphical session, brings the user's held jobs on preview queues
// of the local CUPS scheduler into the preview spool folder, where the hand-off watcher takes
// them to the preview application. Asks the scheduler when its request folder moved (looked at
// every second), every 30 s anyway, and every 1.5 s while that folder cannot be looked at.
// SIGTERM, SIGINT or SIGHUP end it.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PreviewAgent/ChangeSignal.h"
#include "PreviewAgent/PreviewAgent.h"
#include "common/paths.h"
#include "platform/run_loop.h"

namespace {

/// A stop signal ends the agent normally.
constexpr int kExitStopped = 0;
/// The session's user cannot be named, or the run loop cannot be set up.
constexpr int kExitFailure = 1;

}  // namespace

int main() {
  setvbuf(stderr, nullptr, _IONBF, 0);
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr) {
    std::fprintf(stderr, "PreviewAgent: the user %u has no name\n",
                 static_cast<unsigned>(getuid()));
    return kExitFailure;
  }
  morv::agent::AgentSettings settings;
  settings.user = pw->pw_name;
  settings.uid = pw->pw_uid;
  settings.spool_folder = morv::paths::PreviewSpoolFolder();
  settings.app_path = morv::paths::PreviewApplication();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* tmp = std::getenv("TMPDIR");
  settings.temp_folder = runtime != nullptr && runtime[0] == '/' ? runtime
                         : tmp != nullptr && tmp[0] == '/'       ? tmp
                                                                 : "/tmp";

  morv::agent::Scheduler scheduler(settings.user);
  morv::agent::PreviewAgent agent(settings, &scheduler, [](const std::string& message) {
    std::fprintf(stderr, "PreviewAgent: %s\n", message.c_str());
  });
  // A job reaches the spool folder within about a second of being held, at an idle cost
  // (the agent's and the scheduler's share) far under 2 s of CPU per hour
  // (bench/agent/idle.py).
  using Clock = std::chrono::steady_clock;
  morv::agent::FolderStamp request_folder(
      morv::agent::SchedulerRequestFolder(morv::agent::CupsFilesConf()));
  request_folder.Look();
  bool retry = agent.Poll();
  Clock::time_point last_poll = Clock::now();
  bool said_unknown = false;
  auto& loop = morv::platform::RunLoop::Current();
  auto timer = loop.ScheduleTimer(
      morv::agent::kLookInterval,
      [&] {
        const morv::agent::FolderChange change = request_folder.Look();
        if (change == morv::agent::FolderChange::kUnknown && !said_unknown) {
          std::fprintf(stderr,
                       "PreviewAgent: cannot look at the scheduler's request folder %s; asking "
                       "the scheduler every 1.5 s instead\n",
                       request_folder.folder().c_str());
        }
        said_unknown = change == morv::agent::FolderChange::kUnknown;
        const auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_poll);
        if (!morv::agent::PollDue(change, retry, since)) return;
        retry = agent.Poll();
        last_poll = Clock::now();
      },
      true);
  const int r = loop.Run();
  timer->Invalidate();
  return r < 0 ? kExitFailure : kExitStopped;
}
