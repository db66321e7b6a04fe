#include "platform/cdp_connection.h"

#include <asio/post.hpp>

namespace tolvanek {

using nlohmann::json;

CdpConnection::CdpConnection(asio::io_context& io, UniqueFd readFd, UniqueFd writeFd)
    : io_(io), transport_(io, std::move(readFd), std::move(writeFd)) {
  transport_.OnMessage = [this](std::string message) { HandleMessage(message); };
  transport_.OnClosed = [this](const std::string& reason) {
    std::weak_ptr<bool> alive = alive_;
    FailPending(reason);
    if (alive.expired()) return;
    if (OnClosed) {
      auto onClosed = OnClosed;  // the handler may destroy this object
      onClosed(reason);
    }
  };
}

CdpConnection::~CdpConnection() {
  *alive_ = false;
  transport_.Close();
}

void CdpConnection::Start() {
  transport_.Start();
}

int CdpConnection::Send(const std::string& method, json params, ReplyHandler done,
                        const std::string& sessionId) {
  int id = ++nextId_;
  if (!transport_.IsOpen()) {
    if (done) {
      // Later, never inside the caller's own call.
      asio::post(io_, [done] { done(CdpReply{false, {}, "the browser is not connected"}); });
    }
    return id;
  }
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  if (done) pending_.emplace(id, std::move(done));
  // Invalid UTF-8 from callers must not make the whole command throw.
  transport_.Send(message.dump(-1, ' ', false, json::error_handler_t::replace));
  return id;
}

void CdpConnection::SetEventHandler(const std::string& sessionId, EventHandler handler) {
  handlers_[sessionId] = std::move(handler);
}

void CdpConnection::RemoveEventHandler(const std::string& sessionId) {
  handlers_.erase(sessionId);
}

void CdpConnection::Close() {
  if (!transport_.IsOpen()) return;
  transport_.Close();
  FailPending("the browser connection was closed");
}

void CdpConnection::HandleMessage(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;  // not protocol traffic: ignore

  auto id = message.find("id");
  if (id != message.end() && id->is_number_integer()) {
    auto it = pending_.find(id->get<int>());
    if (it == pending_.end()) return;
    ReplyHandler done = std::move(it->second);
    pending_.erase(it);
    CdpReply reply;
    auto error = message.find("error");
    if (error != message.end()) {
      reply.Error = error->is_object() ? error->value("message", "unknown error") : "unknown error";
    } else {
      reply.Ok = true;
      auto result = message.find("result");
      reply.Result = result != message.end() ? std::move(*result) : json::object();
    }
    // A reply or event of an unexpected shape must not end the program:
    // what its handler could not read is dropped.
    try {
      done(reply);
    } catch (const json::exception&) {
    }
    return;
  }

  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  std::string sessionId;
  auto session = message.find("sessionId");
  if (session != message.end() && session->is_string()) sessionId = session->get<std::string>();
  auto handler = handlers_.find(sessionId);
  if (handler == handlers_.end() || !handler->second) return;
  auto params = message.find("params");
  static const json kEmpty = json::object();
  // A copy: the handler may replace or remove itself.
  EventHandler call = handler->second;
  try {
    call(method->get<std::string>(), params != message.end() ? *params : kEmpty);
  } catch (const json::exception&) {
  }
}

void CdpConnection::FailPending(const std::string& reason) {
  // Moved out first: the callbacks may send new commands or destroy this.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, done] : pending) done(CdpReply{false, {}, reason});
}

}  // namespace tolvanek
