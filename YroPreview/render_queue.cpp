// SPDX-License-Identifier: Apache-2.0
// The preview application's worker thread.
#include "YroPreview/render_queue.h"

#include <glib.h>

namespace morv::yropreview {

void RunOnMain(std::function<void()> fn) {
  auto* call = new std::function<void()>(std::move(fn));
  // The heap copy outlives this call. GLib's destroy notify frees it when the source goes away,
  // whether it has run or the context was torn down first, so the callback itself must not delete
  // it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// thread_ is the last member declared, so the mutex, the condition and the deque exist before Loop
// can touch them.
RenderQueue::RenderQueue() : thread_([this] { Loop(); }) {}

RenderQueue::~RenderQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    work_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void RenderQueue::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void RenderQueue::Loop() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !work_.empty(); });
      if (stop_) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    // Runs unlocked, so Post does not wait for a long piece and the work may itself call Post.
    next();
  }
}

}  // namespace morv::yropreview
