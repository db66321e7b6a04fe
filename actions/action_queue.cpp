/*
 * Runs queued actions one at a time: Push appends and starts an idle queue, each action's done
 * callback clears running_ and resumes RunNext, and RunNext calls OnIdle once the queue drains.
 */
#include "actions/action_queue.h"

#include <memory>

namespace tolvanek {

void ActionQueue::Push(Action action) {
  queue_.push_back(std::move(action));
  if (!running_) RunNext();
}

void ActionQueue::RunNext() {
  // Actions that finish synchronously would otherwise recurse once per action.
  if (inRunNext_) return;
  inRunNext_ = true;
  while (!running_ && !queue_.empty()) {
    Action action = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    // A repeated call of done is ignored, so one action cannot release the queue twice.
    auto called = std::make_shared<bool>(false);
    action([this, called] {
      if (*called) return;
      *called = true;
      running_ = false;
      if (!inRunNext_) RunNext();
    });
  }
  inRunNext_ = false;
  if (!running_ && queue_.empty() && OnIdle) OnIdle();
}

}  // namespace tolvanek
