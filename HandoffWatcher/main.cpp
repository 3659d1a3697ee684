// SPDX-License-Identifier: Apache-2.0
// HandoffWatcher: a background program that polls the preview spool folder every 2 seconds and
// hands each finished preview job to the preview launcher. SIGTERM, SIGINT or SIGHUP end it.
#include "HandoffWatcher/FolderWatcher.h"
#include "platform/run_loop.h"

namespace {

/// The only exit status: a stop signal ends the watcher normally. A run loop that cannot be set
/// up ends it at once, with the same status.
constexpr int kExitStopped = 0;

}  // namespace

int main() {
  morv::watcher::FolderWatcher watcher;
  watcher.startWatch();
  (void)morv::platform::RunLoop::Current().Run();
  watcher.stopWatch();
  return kExitStopped;
}
