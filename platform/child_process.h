// The browser as a child process: started without a shell, in a process group
// of its own, with the two protocol pipes on its fds 3 and 4 and its console
// output captured, and never outliving this process.
#pragma once

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tolvanek {

class ChildProcess {
 public:
  explicit ChildProcess(asio::io_context& io);
  // Kills the whole group and reaps the child if it is still there.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path, not searched) with the given arguments. The child
  // reads what is written to CommandFd() on its fd 3 and writes what is read
  // from ReplyFd() on its fd 4; its stdin is /dev/null, its stdout and stderr
  // are kept (the last bytes, see OutputTail). False with `error` set when
  // the program could not be started; only one start per object.
  bool Start(const std::vector<std::string>& argv, std::string& error);

  // The parent's ends of the protocol pipes; ownership moves to the caller.
  UniqueFd TakeCommandFd() { return std::move(commandWrite_); }
  UniqueFd TakeReplyFd() { return std::move(replyRead_); }

  pid_t Pid() const { return pid_; }
  // Started and not yet seen to exit.
  bool Running() const { return pid_ > 0 && !exited_; }
  bool Exited() const { return exited_; }
  // "exited with code N" or "was killed by signal N" once the child has exited.
  std::string ExitDescription() const;
  // Exited by itself with code 0.
  bool ExitedCleanly() const;
  // The last bytes the child wrote to stdout and stderr.
  std::string OutputTail() const;

  // Called once, on the loop, after the child has exited and been reaped.
  // What was left of its process group has been killed by then.
  std::function<void()> OnExit;

  // Asks the group to end (SIGTERM); OnExit follows when it does.
  void Terminate();
  // Ends the group at once (SIGKILL); OnExit follows.
  void Kill();
  // Kills the group and reaps the child before returning, without calling
  // OnExit. Harmless when not started or already gone.
  void KillAndReap();

 private:
  void WatchExit();
  void CheckExit();
  void ReadOutput();
  void DrainOutput();
  void AppendOutput(const char* data, size_t size);
  void FinishExit(int status, bool notify);

  asio::io_context& io_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  UniqueFd commandWrite_;
  UniqueFd replyRead_;
  std::unique_ptr<asio::posix::stream_descriptor> output_;
  std::unique_ptr<asio::posix::stream_descriptor> pidfd_;
  std::unique_ptr<asio::steady_timer> pollTimer_;
  std::string outputTail_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvanek
