// HandoffWatcher: a background program that polls the preview spool folder every 2 seconds and
// hands each finished preview job to the preview launcher. SIGTERM, SIGINT or SIGHUP end it.
#include "HandoffWatcher/FolderWatcher.h"
#include "platform/run_loop.h"

namespace {

/// The only exit status: a stop signal ends the watcher normally, and nothing else ends it.
constexpr int kExitStopped = 0;

}  // namespace

int main() {
  morv::watcher::FolderWatcher watcher;
  watcher.startWatch();
  morv::platform::RunLoop::Current().Run();
  watcher.stopWatch();
  return kExitStopped;
}
