// What the runner needs of a window-style timer; the event loop's Timer
// implements it, unit tests use a manual one.
#pragma once

#include <cstdint>
#include <functional>

namespace tolvanek {

class TimerInterface {
 public:
  virtual ~TimerInterface() = default;
  virtual void SetInterval(int32_t ms) = 0;
  virtual int32_t Interval() const = 0;
  // Enabling (again) restarts the countdown.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  std::function<void()> OnTimer;
};

}  // namespace tolvanek
