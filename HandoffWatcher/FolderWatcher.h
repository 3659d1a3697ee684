// SPDX-License-Identifier: Apache-2.0
// The watcher object: a repeating 2-second timer on the run loop that scans the preview spool
// folder.
//
// A tick whose scan could find nothing new is skipped: folder events (inotify) tell whether
// anything changed since the last scan; the scan's own marks and removals do not count, and
// its reads raise none. A tick scans when an event came, when the last scan
// left a file that may still complete without an event (see ScanReport), when events are
// unavailable or were lost, and at least every kFullScanInterval regardless, for changes no
// event reports (another hard link, a network file system). MORV_WATCHER_NO_INOTIFY=1 turns
// the events off: every tick scans.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "HandoffWatcher/SerchPDFFile.h"
#include "platform/folder_events.h"
#include "platform/run_loop.h"

namespace morv::watcher {

class FolderWatcher {
 public:
  /// Seconds between two scans of the spool folder.
  static constexpr double kPollInterval = 2.0;
  /// The longest time between two scans while folder events are watched.
  static constexpr std::chrono::seconds kFullScanInterval{30};
  /// With very large folders the scans made regardless come less often: at most one part in
  /// kFullScanCostRatio of the time is spent in them (1 s of CPU per hour).
  static constexpr int kFullScanCostRatio = 3600;

  using Clock = std::chrono::steady_clock;

  /// What the watcher takes from outside, the real ones by default. Tests put in a short
  /// interval, clocks of their own and a scan that counts.
  struct Options {
    /// Time between two ticks.
    std::chrono::duration<double> poll_interval{kPollInterval};
    /// The time, for the scans made regardless.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    /// The CPU time the process has used, for the cost of a scan (none: the process's own).
    std::function<std::chrono::nanoseconds()> cpu_time;
    /// One scan of the spool folder.
    std::function<int(ScanReport*)> scan = [](ScanReport* report) { return SerchPDFFile(report); };
  };

  /// No timer yet: the owner sends startWatch.
  FolderWatcher();
  explicit FolderWatcher(Options options);
  /// Leaves the timer alone; the owner sends stopWatch first.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  /// Invalidates and drops the polling timer, when there is one.
  void stopWatch();
  /// Schedules the repeating polling timer on the current run loop. Sent once by the owner.
  void startWatch();
  /// The timer's action: one scan of the spool folder, unless nothing can have changed.
  void watchPDFFolder();

 private:
  /// True when this tick must scan; arms the folder watch where it is missing.
  bool ScanIsDue();

  Options options_;
  std::shared_ptr<platform::Timer> polingTimer;  ///< the scan timer (the name is the system's own)
  bool use_events_ = true;
  platform::FolderEvents events_;
  bool pending_ = true;  // the last scan left a file that may still complete
  Clock::time_point last_scan_;
  Clock::duration full_scan_interval_ = kFullScanInterval;
};

}  // namespace morv::watcher
