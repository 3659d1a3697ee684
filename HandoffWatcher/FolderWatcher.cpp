#include "FolderWatcher.h"

#include "SerchPDFFile.h"

FolderWatcher::FolderWatcher() : polingTimer(nullptr) {}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::stopWatch() {
  if (!polingTimer) return;
  if (polingTimer->IsValid()) polingTimer->Invalidate();
  polingTimer.reset();
}

void FolderWatcher::startWatch() {
  polingTimer = platform::RunLoop::Current().ScheduleTimer(
      std::chrono::duration<double>(kPollInterval), [this] { watchPDFFolder(); }, true);
}

void FolderWatcher::watchPDFFolder() {
  (void)SerchPDFFile();
}
