// SPDX-License-Identifier: Apache-2.0
#include "HandoffWatcher/FolderWatcher.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "HandoffWatcher/SerchPDFFile.h"
#include "common/paths.h"

namespace morv::watcher {

namespace {

// CPU time of this process so far.
std::chrono::nanoseconds ProcessCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

FolderWatcher::FolderWatcher() : FolderWatcher(Options{}) {}

FolderWatcher::FolderWatcher(Options options) : options_(std::move(options)), polingTimer(nullptr) {
  if (!options_.cpu_time) options_.cpu_time = ProcessCpuTime;
  const char* off = std::getenv("MORV_WATCHER_NO_INOTIFY");
  use_events_ = off == nullptr || std::strcmp(off, "1") != 0;
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::stopWatch() {
  if (!polingTimer) return;
  if (polingTimer->IsValid()) polingTimer->Invalidate();
  polingTimer.reset();
}

void FolderWatcher::startWatch() {
  polingTimer = platform::RunLoop::Current().ScheduleTimer(
      options_.poll_interval, [this] { watchPDFFolder(); }, true);
}

bool FolderWatcher::ScanIsDue() {
  if (!use_events_) return true;
  if (!events_.watching()) {
    // Armed before the scan reads the folder, so nothing that happens during it is missed. A
    // folder that cannot be watched (not there yet) is scanned at every tick.
    (void)events_.Watch(paths::PreviewSpoolFolder());
    return true;
  }
  if (events_.Drain() != platform::FolderEvents::Change::kNone) {
    if (!events_.watching()) (void)events_.Watch(paths::PreviewSpoolFolder());
    return true;
  }
  return pending_ || options_.now() - last_scan_ >= full_scan_interval_;
}

void FolderWatcher::watchPDFFolder() {
  if (!ScanIsDue()) return;
  const auto cpu_before = options_.cpu_time();
  ScanReport report;
  const int rc = options_.scan(&report);
  last_scan_ = options_.now();
  // A folder that could not be read to its end is tried again at the next tick.
  pending_ = rc != 0 || report.pending;
  // The scan's own marks and removals are no news for the next tick.
  if (use_events_) events_.ExpectOwn(report.marked, report.removed);
  full_scan_interval_ = std::max<Clock::duration>(
      kFullScanInterval, (options_.cpu_time() - cpu_before) * kFullScanCostRatio);
}

}  // namespace morv::watcher
