// The watcher object: a repeating 2-second timer on the run loop that scans the preview spool
// folder.
#pragma once

#include <memory>

#include "platform/run_loop.h"

class FolderWatcher {
 public:
  /// Seconds between two scans of the spool folder.
  static constexpr double kPollInterval = 2.0;

  FolderWatcher();   // init: no timer yet
  ~FolderWatcher();  // dealloc: leaves the timer alone; the owner sends stopWatch first
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  /// Invalidates and drops the polling timer, when there is one.
  void stopWatch();
  /// Schedules the repeating polling timer on the current run loop. Sent once by the owner.
  void startWatch();
  /// The timer's action: one scan of the spool folder.
  void watchPDFFolder();

 private:
  std::shared_ptr<platform::Timer> polingTimer;
};
