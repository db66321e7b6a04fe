/*
 * Carries NUL-terminated messages over two asio stream descriptors that share one io_context.
 * Reading chains async_read_some calls into a fixed chunk and appends each chunk to input_.
 * HandleInput then splits complete messages out of input_ and passes each to OnMessage. Writing
 * sends queue_ one message at a time, and each write's completion starts the next. Every callback
 * first checks a weak copy of alive_, which expires once the transport is destroyed, and then
 * checks open_, because a handler may close or destroy the transport. Fail closes once and reports
 * through OnClosed, while Close reports nothing.
 */
#include "platform/pipe_transport.h"

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <csignal>

namespace tolvanek {
namespace {

// Size of each read, so input_ grows by at most this much per completion.
constexpr size_t kReadChunkBytes = 64 * 1024;

// A write to a pipe whose reader has gone must fail with EPIPE instead of
// ending this process.
void IgnoreSigpipe() {
  // A function-local static runs the signal call once per process, however many transports are
  // built, and the language makes its initialization thread-safe.
  static const bool once = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
}

}  // namespace

PipeTransport::PipeTransport(asio::io_context& io, UniqueFd readFd, UniqueFd writeFd)
    : reader_(io, readFd.Release()), writer_(io, writeFd.Release()) {
  IgnoreSigpipe();
  // ReadMore reads into the whole of chunk_, so it is sized once here and never emptied.
  chunk_.resize(kReadChunkBytes);
}

PipeTransport::~PipeTransport() {
  *alive_ = false;
  // Closing the descriptors makes pending reads and writes complete with an error, and their
  // handlers then find alive expired and return.
  Close();
}

void PipeTransport::Start() {
  if (open_) ReadMore();
}

void PipeTransport::Send(std::string message) {
  if (!open_) return;
  message.push_back('\0');
  queue_.push_back(std::move(message));
  // Only one async_write is in flight at a time; when one is running, its completion takes this
  // message from the queue.
  if (!writing_) WriteNext();
}

void PipeTransport::Close() {
  if (!open_) return;
  open_ = false;
  queue_.clear();
  asio::error_code ec;
  reader_.close(ec);
  writer_.close(ec);
}

void PipeTransport::ReadMore() {
  std::weak_ptr<bool> alive = alive_;
  reader_.async_read_some(asio::buffer(chunk_),
                          [this, alive](const asio::error_code& ec, size_t n) {
                            // A completion can carry data and an error together, such as the last
                            // bytes followed by EOF, so the data is handled first. The liveness
                            // check repeats because OnMessage may close or destroy the transport.
                            if (alive.expired() || !open_) return;
                            if (n > 0) {
                              HandleInput(n);
                              if (alive.expired() || !open_) return;
                            }
                            if (ec) {
                              Fail(ec == asio::error::eof ? "the browser closed the pipe"
                                                          : "reading the pipe: " + ec.message());
                              return;
                            }
                            ReadMore();
                          });
}

void PipeTransport::HandleInput(size_t bytes) {
  input_.append(chunk_.data(), bytes);
  std::weak_ptr<bool> alive = alive_;
  size_t start = 0;
  for (;;) {
    // The search starts past scanned_, so a message arriving over many chunks is not rescanned
    // from its start. Example: "ab" is kept with scanned_ 2 and the chunk "c\0d" arrives, so the
    // search from 2 finds end 3, message "abc" is delivered and start becomes 4.
    size_t end = input_.find('\0', std::max(start, scanned_));
    if (end == std::string::npos) break;
    std::string message = input_.substr(start, end - start);
    start = end + 1;
    if (OnMessage) OnMessage(std::move(message));
    if (alive.expired() || !open_) return;
  }
  // Only delivered messages are dropped; the unterminated tail stays and is all marked as scanned.
  input_.erase(0, start);
  scanned_ = input_.size();
  // The limit applies to the unterminated remainder, which is the message still being received.
  if (input_.size() > kMaxMessageBytes) Fail("a message from the browser exceeded the size limit");
}

void PipeTransport::WriteNext() {
  if (!open_ || queue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The buffer points at queue_.front() itself; push_back on a deque keeps references to existing
  // elements valid, so Send can queue more while this one is written.
  asio::async_write(writer_, asio::buffer(queue_.front()),
                    [this, alive](const asio::error_code& ec, size_t) {
                      if (alive.expired() || !open_) return;
                      if (ec) {
                        Fail("writing the pipe: " + ec.message());
                        return;
                      }
                      queue_.pop_front();
                      WriteNext();
                    });
}

void PipeTransport::Fail(const std::string& reason) {
  // The open_ guard lets OnClosed run at most once, even when the read and write sides both fail.
  if (!open_) return;
  Close();
  if (OnClosed) {
    auto onClosed = OnClosed;  // the handler may destroy this object
    onClosed(reason);
  }
}

}  // namespace tolvanek
