// Moves NUL-terminated messages over a pair of pipes, on the event loop.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace tolvanek {

class PipeTransport {
 public:
  // A message longer than this closes the transport: a browser never sends
  // one (screenshots and PDFs of large pages stay well below it), so it can
  // only be a broken stream.
  static constexpr size_t kMaxMessageBytes = 512u * 1024 * 1024;

  // Takes both descriptors. Nothing is read before Start().
  PipeTransport(asio::io_context& io, UniqueFd readFd, UniqueFd writeFd);
  ~PipeTransport();
  PipeTransport(const PipeTransport&) = delete;
  PipeTransport& operator=(const PipeTransport&) = delete;

  void Start();
  // Queues one message; the NUL terminator is added here. Dropped when closed.
  void Send(std::string message);
  // Closes both pipes at once; OnClosed is not called for this.
  void Close();
  bool IsOpen() const { return open_; }

  // One complete message, without its terminator.
  std::function<void(std::string message)> OnMessage;
  // The other side went away (end of input, a failed write, a broken
  // stream); called once, with the reason.
  std::function<void(const std::string& reason)> OnClosed;

 private:
  void ReadMore();
  void HandleInput(size_t bytes);
  void WriteNext();
  void Fail(const std::string& reason);

  asio::posix::stream_descriptor reader_;
  asio::posix::stream_descriptor writer_;
  std::string input_;
  size_t scanned_ = 0;  // bytes of input_ known to hold no terminator
  std::string chunk_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool open_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvanek
