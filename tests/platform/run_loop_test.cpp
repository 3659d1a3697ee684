// SPDX-License-Identifier: Apache-2.0
// The run loop of this test process: timers, the stop signals, Stop(), and the wait inside a
// timer action. Every test leaves the loop with no valid timer and no stop pending.
#include "platform/run_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using morv::platform::RunLoop;
using morv::platform::Timer;
using morv::platform::UniqueFD;
using WaitResult = RunLoop::WaitResult;

RunLoop& Loop() {
  return RunLoop::Current();
}

// A timer that stops the loop after `limit`, so a test whose timers misbehave cannot hang.
std::shared_ptr<Timer> Guard(std::chrono::milliseconds limit = 10s) {
  return Loop().ScheduleTimer(
      limit,
      [] {
        ADD_FAILURE() << "guard fired";
        Loop().Stop();
      },
      false);
}

TEST(RunLoopTimers, OneShotAndRepeatingFireAsScheduled) {
  auto guard = Guard();
  int one_shot = 0, repeating = 0, late = 0;
  auto once = Loop().ScheduleTimer(
      1ms, [&] { ++one_shot; }, false);
  std::shared_ptr<Timer> scheduled_late;
  std::shared_ptr<Timer> tick;
  tick = Loop().ScheduleTimer(
      2ms,
      [&] {
        // A timer scheduled from inside an action runs on the same loop.
        if (++repeating == 1)
          scheduled_late = Loop().ScheduleTimer(
              1ms, [&] { ++late; }, false);
        if (repeating == 5) {
          tick->Invalidate();
          Loop().Stop();
        }
      },
      true);
  ASSERT_EQ(Loop().Run(), 0);
  guard->Invalidate();
  EXPECT_EQ(one_shot, 1);
  EXPECT_FALSE(once->IsValid());  // a one-shot timer is spent once it has fired
  EXPECT_EQ(repeating, 5);
  EXPECT_FALSE(tick->IsValid());
  EXPECT_EQ(late, 1);
}

TEST(RunLoopTimers, InvalidatedTimerNeverFiresAndDropsItsAction) {
  auto guard = Guard();
  auto held = std::make_shared<int>(0);
  bool fired = false;
  auto timer = Loop().ScheduleTimer(
      1ms, [&fired, held] { fired = true; }, true);
  EXPECT_EQ(held.use_count(), 2);
  timer->Invalidate();
  EXPECT_EQ(held.use_count(), 1);  // the action and what it held are gone
  Loop().ScheduleTimer(
      20ms, [] { Loop().Stop(); }, false);
  ASSERT_EQ(Loop().Run(), 0);
  guard->Invalidate();
  EXPECT_FALSE(fired);
}

// Each stop signal ends Run() after the action that is running; the loop runs again after.
TEST(RunLoopSignals, EachStopSignalEndsRun) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto guard = Guard();
    int after_signal = 0;
    bool action_finished = false;
    auto tick = Loop().ScheduleTimer(
        1ms,
        [&] {
          if (action_finished) ++after_signal;
          ASSERT_EQ(raise(sig), 0);  // handled: the process lives on
          action_finished = true;
        },
        true);
    ASSERT_EQ(Loop().Run(), 0);
    tick->Invalidate();
    guard->Invalidate();
    EXPECT_TRUE(action_finished);
    EXPECT_EQ(after_signal, 0);
    EXPECT_FALSE(Loop().stop_requested());  // Run() consumed the stop
  }
}

TEST(RunLoopSignals, StopPendingBeforeRunReturnsAtOnce) {
  bool fired = false;
  auto timer = Loop().ScheduleTimer(
      0ms, [&] { fired = true; }, false);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(Loop().stop_requested());
  ASSERT_EQ(Loop().Run(), 0);
  EXPECT_FALSE(fired);

  Loop().Stop();
  ASSERT_EQ(Loop().Run(), 0);
  EXPECT_FALSE(fired);
  timer->Invalidate();
}

TEST(RunLoopWait, ReadableTimedOutOrStopped) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFD read_end(fds[0]), write_end(fds[1]);

  EXPECT_EQ(Loop().WaitReadable(read_end.get(), 20ms), WaitResult::kTimedOut);
  EXPECT_EQ(Loop().WaitReadable(-1, 20ms), WaitResult::kTimedOut);  // never readable
  ASSERT_EQ(write(write_end.get(), "x", 1), 1);
  EXPECT_EQ(Loop().WaitReadable(read_end.get(), -1ms), WaitResult::kReadable);

  // Stop() before the wait does not end it; a stop signal during it does, and also ends the
  // next Run().
  UniqueFD quiet_read;
  {
    int q[2];
    ASSERT_EQ(pipe2(q, O_CLOEXEC), 0);
    quiet_read.reset(q[0]);
    write_end.reset(q[1]);
  }
  Loop().Stop();
  EXPECT_EQ(Loop().WaitReadable(quiet_read.get(), 20ms), WaitResult::kTimedOut);
  ASSERT_EQ(Loop().Run(), 0);  // consumes that stop

  std::thread signaller([] {
    std::this_thread::sleep_for(50ms);
    kill(getpid(), SIGTERM);
  });
  const WaitResult during = Loop().WaitReadable(quiet_read.get(), -1ms);
  signaller.join();
  EXPECT_EQ(during, WaitResult::kStopRequested);
  EXPECT_TRUE(Loop().stop_requested());
  bool fired = false;
  auto timer = Loop().ScheduleTimer(
      0ms, [&] { fired = true; }, false);
  ASSERT_EQ(Loop().Run(), 0);
  EXPECT_FALSE(fired);
  timer->Invalidate();
}

}  // namespace
