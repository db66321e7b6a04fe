/*
 * Runs the program's single thread on an asio io_context. Messages and work are posted into it,
 * SIGINT and SIGTERM are waited for again after each signal, and Run and RunFor pump handlers
 * until Quit sets quitting_. Timer builds a repeating, window-style timer on a steady_timer and
 * uses a generation counter to ignore expirations that no longer apply.
 */
#include "platform/event_loop.h"

#include <asio/post.hpp>
#include <csignal>

namespace tolvanek {

EventLoop::EventLoop() = default;
EventLoop::~EventLoop() = default;

void EventLoop::PostMessage(uint32_t message) {
  asio::post(io_, [this, message] {
    if (OnMessage) OnMessage(message);
  });
}

void EventLoop::Post(std::function<void()> work) {
  asio::post(io_, std::move(work));
}

void EventLoop::HandleTerminationSignals(std::function<void(int)> handler) {
  signals_ = std::make_unique<asio::signal_set>(io_, SIGINT, SIGTERM);
  // A signal wait completes once, so the lambda holds a shared pointer to itself in order to
  // re-arm after each signal.
  auto wait = std::make_shared<std::function<void()>>();
  *wait = [this, handler, wait] {
    signals_->async_wait([this, handler, wait](const asio::error_code& ec, int sig) {
      if (ec) return;
      handler(sig);
      // Once Quit has cancelled the set, ec is set and re-arming stops.
      if (!quitting_) (*wait)();
    });
  };
  (*wait)();
}

int EventLoop::Run() {
  // A context that once ran out of work stays stopped until restarted.
  if (io_.stopped()) io_.restart();
  // The guard keeps run_one blocking while the queue is empty, instead of returning at once.
  auto guard = asio::make_work_guard(io_);
  while (!quitting_) {
    io_.run_one();
  }
  // Let handlers that are already due finish (closing the browser pipe).
  io_.poll();
  return exitCode_;
}

void EventLoop::RunFor(int ms) {
  if (io_.stopped()) io_.restart();
  auto guard = asio::make_work_guard(io_);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!quitting_ && std::chrono::steady_clock::now() < end) {
    io_.run_one_until(end);
  }
}

void EventLoop::Quit(int code) {
  // The first code given wins.
  if (!quitting_) exitCode_ = code;
  quitting_ = true;
  if (signals_) {
    asio::error_code ec;
    signals_->cancel(ec);
  }
  // Wake run_one() if it is waiting.
  asio::post(io_, [] {});
}

Timer::Timer(EventLoop& loop) : timer_(loop.Context()) {}
Timer::~Timer() {
  ++generation_;
  timer_.cancel();
}

void Timer::SetInterval(int32_t ms) {
  interval_ = ms;
  if (enabled_) Arm();
}

void Timer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled_)
    Arm();
  else {
    ++generation_;
    timer_.cancel();
  }
}

// cancel cannot recall a completion that is already queued, so each arming takes a new generation.
// A stale handler then sees a mismatch. An interval of 0 or less leaves the timer cancelled.
void Timer::Arm() {
  uint64_t gen = ++generation_;
  timer_.cancel();
  if (interval_ <= 0) return;
  timer_.expires_after(std::chrono::milliseconds(interval_));
  timer_.async_wait([this, gen](const asio::error_code& ec) {
    if (ec || gen != generation_ || !enabled_) return;
    // Re-armed before OnTimer runs, so a change OnTimer makes to the interval or the enabled state
    // takes effect.
    Arm();  // periodic, like a window timer
    if (OnTimer) OnTimer();
  });
}

}  // namespace tolvanek
