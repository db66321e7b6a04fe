// The one thread's event loop: posted window messages, timers, signals.
#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/timer_interface.h"

namespace tolvanek {

// Message ids of the window messages the program posts to itself.
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_APP = 0x8000;
inline constexpr uint32_t WM_STEP_ADVANCE = WM_APP + 1;     // run Advance
inline constexpr uint32_t WM_BROWSER_RETRY = WM_APP + 100;  // create the browser again

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();

  // Queues a window message; OnMessage handles it later, in posting order.
  void PostMessage(uint32_t message);
  // Queues arbitrary work behind the messages already posted.
  void Post(std::function<void()> work);
  std::function<void(uint32_t message)> OnMessage;

  // SIGINT and SIGTERM call the handler on the loop's thread.
  void HandleTerminationSignals(std::function<void(int signal)> handler);

  // Runs until Quit(); returns the code given to Quit.
  int Run();
  // Runs handlers for at most `ms` milliseconds or until Quit (for tests).
  void RunFor(int ms);
  void Quit(int code = 0);
  bool Quitting() const { return quitting_; }

  asio::io_context& Context() { return io_; }

 private:
  asio::io_context io_;
  std::unique_ptr<asio::signal_set> signals_;
  int exitCode_ = 0;
  bool quitting_ = false;
};

// A one-thread timer with the behaviour of a window timer: while enabled it
// ticks once per interval; an interval of 0 or less never ticks. Enabling it
// again (or setting a new interval) restarts the countdown.
class Timer : public TimerInterface {
 public:
  explicit Timer(EventLoop& loop);
  ~Timer() override;
  void SetInterval(int32_t ms) override;
  int32_t Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }

 private:
  void Arm();
  asio::steady_timer timer_;
  int32_t interval_ = 1000;
  bool enabled_ = false;
  uint64_t generation_ = 0;
};

}  // namespace tolvanek
