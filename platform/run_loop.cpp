// SPDX-License-Identifier: Apache-2.0
#include "platform/run_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace morv::platform {

namespace {

// Timers and stop signals share one poll: the signal handler writes a byte to a self-pipe,
// DrainSignals turns waiting bytes into a stop, and the time to the earliest timer sets the poll's
// time-out. Run fires due timers between polls. A timer action that has to wait calls
// WaitReadable, which polls its descriptor beside the same pipe and leaves stop_ set, so Run ends
// after the action.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Write end of the self-pipe, for the handler.
volatile sig_atomic_t g_signal_pipe = -1;

// May interrupt code that has just failed and is about to look at errno, hence the save and
// restore. The pipe is non-blocking, so a full one drops the byte; the bytes already in it still
// bring the stop.
void StopSignalHandler(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_signal_pipe >= 0) (void)!write(g_signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

Timer::Timer(std::chrono::duration<double> interval, std::function<void()> action, bool repeats)
    : interval_(std::chrono::duration_cast<Clock::duration>(interval)),
      action_(std::move(action)),
      repeats_(repeats),
      next_fire_(Clock::now() + interval_) {
  // The catch-up loop in FireDueTimers adds the interval until it passes now, and with zero or
  // less it would never end.
  if (interval_ <= Clock::duration::zero()) interval_ = std::chrono::milliseconds(1);
}

void Timer::Invalidate() {
  valid_ = false;
  action_ = nullptr;
}

RunLoop& RunLoop::Current() {
  static RunLoop loop;
  return loop;
}

RunLoop::RunLoop() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    setup_error_ = -errno;
    return;
  }
  signal_read_.reset(fds[0]);
  signal_write_.reset(fds[1]);
  g_signal_pipe = fds[1];
  struct sigaction sa = {};
  sa.sa_handler = StopSignalHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

std::shared_ptr<Timer> RunLoop::ScheduleTimer(std::chrono::duration<double> interval,
                                              std::function<void()> action, bool repeats) {
  auto timer = std::make_shared<Timer>(interval, std::move(action), repeats);
  timers_.push_back(timer);
  return timer;
}

// Reads until the non-blocking pipe is empty, so several signals in a row count as one stop.
bool RunLoop::DrainSignals() {
  char buf[64];
  bool any = false;
  while (read(signal_read_.get(), buf, sizeof buf) > 0) any = true;
  return any;
}

int RunLoop::MillisecondsToNextTimer() const {
  // With no timers poll gets -1 and waits for a signal without limit.
  if (timers_.empty()) return -1;
  auto next = timers_.front()->next_fire_;
  for (const auto& t : timers_) next = std::min(next, t->next_fire_);
  const auto wait = next - Timer::Clock::now();
  if (wait <= Timer::Clock::duration::zero()) return 0;
  // Round up so the loop never wakes just before the timer is due.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void RunLoop::FireDueTimers() {
  // Work on a copy: an action may schedule or invalidate timers.
  const auto due = timers_;
  for (const auto& timer : due) {
    if (stop_) break;
    if (!timer->valid_ || Timer::Clock::now() < timer->next_fire_) continue;
    if (timer->repeats_) {
      // A timer that fell behind fires once and then keeps to its period after now.
      const auto now = Timer::Clock::now();
      while (timer->next_fire_ <= now) timer->next_fire_ += timer->interval_;
    } else {
      // Marked before the action runs, so IsValid is already false inside it; the sweep at the end
      // then drops the timer.
      timer->valid_ = false;
    }
    auto action = timer->action_;  // the action may invalidate its own timer
    if (action) action();
  }
  std::erase_if(timers_, [](const auto& t) { return !t->valid_; });
}

bool RunLoop::stop_requested() {
  if (!stop_ && DrainSignals()) stop_ = true;
  return stop_;
}

RunLoop::WaitResult RunLoop::WaitReadable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Timer::Clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Timer::Clock::now());
      if (left.count() <= 0) return WaitResult::kTimedOut;
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    pollfd pfds[2] = {{signal_read_.get(), POLLIN, 0}, {fd, POLLIN, 0}};
    const int rc = poll(pfds, 2, wait_ms);
    // An interrupted poll goes round again with the time left worked out from the fixed deadline,
    // so interruptions do not lengthen the wait. Other poll failures are reported as a time-out.
    if (rc < 0 && errno != EINTR) return WaitResult::kTimedOut;
    // Looked at before the pipe: when both are ready the caller gets its data, and the signal byte
    // stays for the next wait, stop_requested or Run.
    if (rc > 0 && pfds[1].revents != 0) return WaitResult::kReadable;
    if (rc > 0 && DrainSignals()) {
      stop_ = true;
      return WaitResult::kStopRequested;
    }
  }
}

int RunLoop::Run() {
  if (!signal_read_) return setup_error_;
  while (!stop_) {
    if (DrainSignals()) break;
    pollfd pfd = {signal_read_.get(), POLLIN, 0};
    const int rc = poll(&pfd, 1, MillisecondsToNextTimer());
    if (rc < 0 && errno != EINTR) return -errno;
    if (rc > 0) continue;  // a signal: drained and acted on at the top
    FireDueTimers();
  }
  // A Stop is used up by the Run it ends, so the loop can be run again.
  stop_ = false;
  return 0;
}

}  // namespace morv::platform
