// The DevTools protocol over a PipeTransport: commands with ids, replies
// matched to them, events routed to the session they belong to.
#pragma once

#include <asio/io_context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/pipe_transport.h"

namespace tolvanek {

struct CdpReply {
  bool Ok = false;
  nlohmann::json Result;  // the command's result object when Ok
  std::string Error;      // the browser's error message, or why no reply came
};

class CdpConnection {
 public:
  using ReplyHandler = std::function<void(const CdpReply&)>;
  using EventHandler = std::function<void(const std::string& method, const nlohmann::json& params)>;

  CdpConnection(asio::io_context& io, UniqueFd readFd, UniqueFd writeFd);
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  void Start();

  // Sends a command to the browser (empty sessionId) or to an attached
  // session. `done` (may be null) gets the reply; when the connection closes
  // first, or is closed already, it gets an error instead, never nothing.
  // Returns the command id.
  int Send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
           ReplyHandler done = nullptr, const std::string& sessionId = "");

  // Events of one session (empty: the browser's own events) go to its
  // handler; events of a session without a handler are dropped.
  void SetEventHandler(const std::string& sessionId, EventHandler handler);
  void RemoveEventHandler(const std::string& sessionId);

  // Closes the pipe; pending commands fail. OnClosed is not called for this.
  void Close();
  bool IsOpen() const { return transport_.IsOpen(); }
  size_t PendingCount() const { return pending_.size(); }

  // The browser side closed the pipe; pending commands have failed already.
  std::function<void(const std::string& reason)> OnClosed;

 private:
  void HandleMessage(const std::string& text);
  void FailPending(const std::string& reason);

  asio::io_context& io_;
  PipeTransport transport_;
  int nextId_ = 0;
  std::map<int, ReplyHandler> pending_;
  std::map<std::string, EventHandler> handlers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvanek
