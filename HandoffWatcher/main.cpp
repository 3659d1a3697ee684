// SPDX-License-Identifier: Apache-2.0
// HandoffWatcher: a background program that polls the preview spool folder every 2 seconds and
// hands each finished preview job to the preview launcher. SIGTERM, SIGINT or SIGHUP end it.
// With --launch-through-user-manager (its user unit's choice) the user's service manager
// starts each launcher, outside the unit's confinement.
#include <cstdio>
#include <cstring>

#include "HandoffWatcher/FolderWatcher.h"
#include "HandoffWatcher/LauncherUnit.h"
#include "platform/run_loop.h"

namespace {

/// The only exit status: a stop signal ends the watcher normally. A run loop that cannot be set
/// up ends it at once, with the same status.
constexpr int kExitStopped = 0;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--launch-through-user-manager") == 0) {
      morv::watcher::SetLaunchThroughUserManager(true);
    } else {
      std::fprintf(stderr, "HandoffWatcher: unknown option %s\n", argv[i]);
    }
  }
  morv::watcher::FolderWatcher watcher;
  watcher.startWatch();
  (void)morv::platform::RunLoop::Current().Run();
  watcher.stopWatch();
  return kExitStopped;
}
