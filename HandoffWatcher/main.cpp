// HandoffWatcher: a background program that polls the preview spool folder every 2 seconds and
// hands each finished preview job to the preview launcher. SIGTERM, SIGINT or SIGHUP end it.
#include "HandoffWatcher/FolderWatcher.h"
#include "platform/run_loop.h"

int main() {
  FolderWatcher watcher;
  watcher.startWatch();
  morv::platform::RunLoop::Current().Run();
  watcher.stopWatch();
  return 0;
}
