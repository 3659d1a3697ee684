// SPDX-License-Identifier: Apache-2.0
// The application run loop: poll(2) with repeating timers, stopped by SIGTERM, SIGINT and
// SIGHUP (or by Stop()).
//
// The stop signals are caught with a self-pipe handler installed with SA_RESTART, so a child
// started with fork and exec gets the default dispositions and an unchanged signal mask. A
// timer action that waits for something uses WaitReadable, which also watches the self-pipe,
// so a stop signal is noticed during the wait; the loop stops once that action has returned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

namespace morv::platform {

/// A timer scheduled on a run loop. Shared between the loop and its owner.
class Timer {
 public:
  using Clock = std::chrono::steady_clock;

  Timer(std::chrono::duration<double> interval, std::function<void()> action, bool repeats);
  /// True until invalidated (or, for a one-shot timer, until it has fired).
  bool IsValid() const { return valid_; }
  /// Stops the timer for good and drops its action (and whatever the action holds).
  void Invalidate();

 private:
  friend class RunLoop;
  Clock::duration interval_;
  std::function<void()> action_;
  bool repeats_;
  bool valid_ = true;
  Clock::time_point next_fire_;
};

/// The run loop of the process's main thread.
class RunLoop {
 public:
  /// The loop of this process, created on first use (installs the signal handlers).
  static RunLoop& Current();

  /// Schedules a timer whose first firing comes one interval from now.
  std::shared_ptr<Timer> ScheduleTimer(std::chrono::duration<double> interval,
                                       std::function<void()> action, bool repeats);
  /// Runs until stopped. Returns at once when a stop is already pending. 0 once stopped, or a
  /// negative errno when the loop could not be set up (the signal pipe) or its wait failed.
  int Run();
  /// Makes Run() return after the current timer action.
  void Stop() { stop_ = true; }
  /// True once a stop signal (or Stop()) has asked the loop to end; a long timer action
  /// checks it to end early.
  bool stop_requested();

  /// What WaitReadable saw.
  enum class WaitResult { kReadable, kStopRequested, kTimedOut };
  /// Waits inside a timer action until `fd` is readable (a negative `fd` is never readable),
  /// a stop signal arrives, or `timeout` has passed (negative: no limit). A stop requested
  /// before the call does not end the wait; a stop signal seen here also ends Run() once the
  /// action returns.
  WaitResult WaitReadable(int fd, std::chrono::milliseconds timeout);

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  RunLoop();
  void FireDueTimers();
  int MillisecondsToNextTimer() const;
  bool DrainSignals();

  std::vector<std::shared_ptr<Timer>> timers_;
  UniqueFD signal_read_;
  UniqueFD signal_write_;
  int setup_error_ = 0;  // negative errno when the signal pipe could not be made
  bool stop_ = false;
};

}  // namespace morv::platform
