// SPDX-License-Identifier: Apache-2.0
// PreviewAgent: in a user's graphical session, brings the user's held jobs on preview queues
// of the local CUPS scheduler into the preview spool folder, where the hand-off watcher takes
// them to the preview application. Looks every 1.5 s. SIGTERM, SIGINT or SIGHUP end it.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PreviewAgent/PreviewAgent.h"
#include "common/paths.h"
#include "platform/run_loop.h"

namespace {

/// A stop signal ends the agent normally.
constexpr int kExitStopped = 0;
/// The session's user cannot be named, or the run loop cannot be set up.
constexpr int kExitFailure = 1;
/// How often the scheduler is asked for the user's held jobs: a job reaches the spool folder
/// within 2 s of being held, at an idle cost (the agent's and the scheduler's share) under 2 s
/// of CPU per hour (bench/agent/idle.py).
constexpr std::chrono::milliseconds kPollInterval(1500);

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
  auto& loop = morv::platform::RunLoop::Current();
  agent.Poll();
  auto timer = loop.ScheduleTimer(
      kPollInterval, [&agent] { agent.Poll(); }, true);
  const int r = loop.Run();
  timer->Invalidate();
  return r < 0 ? kExitFailure : kExitStopped;
}
