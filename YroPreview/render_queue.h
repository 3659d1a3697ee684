// SPDX-License-Identifier: Apache-2.0
// Work off the main thread: one worker thread that renders and opens documents in order, and
// the way back to the main loop. No toolkit here (GLib only).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace morv::yropreview {

/// Runs `fn` on the thread of GLib's default main context (safe from any thread).
void RunOnMain(std::function<void()> fn);

/// A worker thread running posted work one piece at a time, in order. The destructor lets the
/// piece that runs end and drops the rest.
class RenderQueue {
 public:
  RenderQueue();
  ~RenderQueue();
  RenderQueue(const RenderQueue&) = delete;
  RenderQueue& operator=(const RenderQueue&) = delete;

  void Post(std::function<void()> work);

 private:
  void Loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace morv::yropreview
