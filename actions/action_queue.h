// Page actions run one after another, in the order page script asked for
// them: a PNG saved before RunProgram is on disk when the program starts.
#pragma once

#include <deque>
#include <functional>

namespace tolvanek {

class ActionQueue {
 public:
  // An action calls `done` exactly once, now or later.
  using Action = std::function<void(std::function<void()> done)>;

  void Push(Action action);
  // True while an action runs or waits.
  bool Pending() const { return running_ || !queue_.empty(); }
  // Called each time the queue runs empty.
  std::function<void()> OnIdle;

 private:
  void RunNext();
  std::deque<Action> queue_;
  bool running_ = false;
  bool inRunNext_ = false;
};

}  // namespace tolvanek
