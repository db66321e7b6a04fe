// The child process owner, with small shell programs standing in for the
// browser.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/event_loop.h"

namespace tolvanek {
namespace {

template <typename Pred>
bool RunUntil(EventLoop& loop, Pred done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (loop.Context().stopped()) loop.Context().restart();
    loop.RunFor(10);
  }
  return done();
}

// Gone, or a zombie waiting for a parent that is not us.
bool ProcessEnded(pid_t pid) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ReadAll(int fd, int ms = 3000) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < end) {
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return out;
}

TEST(ChildProcess, AProgramThatCannotBeStartedIsAnErrorAtOnce) {
  EventLoop loop;
  ChildProcess child(loop.Context());
  std::string error;
  EXPECT_FALSE(child.Start({"/nonexistent/browser", "--x"}, error));
  EXPECT_NE(error.find("/nonexistent/browser"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, TalksOverFdsThreeAndFour) {
  EventLoop loop;
  ChildProcess child(loop.Context());
  std::string error;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "read line <&3; echo \"got:$line\" >&4"}, error))
      << error;
  UniqueFd command = child.TakeCommandFd();
  UniqueFd reply = child.TakeReplyFd();
  ASSERT_EQ(write(command.Get(), "hello\n", 6), 6);
  EXPECT_EQ(ReadAll(reply.Get()), "got:hello\n");
  bool exited = false;
  child.OnExit = [&] { exited = true; };
  ASSERT_TRUE(RunUntil(loop, [&] { return exited; }));
  EXPECT_EQ(child.ExitDescription(), "exited with code 0");
}

TEST(ChildProcess, KeepsTheEndOfWhatTheProgramPrinted) {
  EventLoop loop;
  ChildProcess child(loop.Context());
  std::string error;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c",
                           "i=0; while [ $i -lt 2000 ]; do echo filler line $i; i=$((i+1)); done;"
                           "echo 'to stdout'; echo 'to stderr' >&2; exit 3"},
                          error));
  bool exited = false;
  child.OnExit = [&] { exited = true; };
  ASSERT_TRUE(RunUntil(loop, [&] { return exited; }));
  EXPECT_EQ(child.ExitDescription(), "exited with code 3");
  std::string tail = child.OutputTail();
  EXPECT_NE(tail.find("to stdout\nto stderr\n"), std::string::npos);
  EXPECT_EQ(tail.find("filler line 0\n"), std::string::npos) << "only the end is kept";
  EXPECT_LE(tail.size(), 8u * 1024);
}

TEST(ChildProcess, KillEndsTheWholeGroup) {
  EventLoop loop;
  ChildProcess child(loop.Context());
  std::string error;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "sleep 60 & echo $! >&4; wait"}, error));
  UniqueFd reply = child.TakeReplyFd();
  std::string line;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    line += ReadAll(reply.Get(), 50);
  }
  pid_t grandchild = std::atoi(line.c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(getpgid(grandchild), child.Pid());

  bool exited = false;
  child.OnExit = [&] { exited = true; };
  child.Kill();
  ASSERT_TRUE(RunUntil(loop, [&] { return exited; }));
  EXPECT_EQ(child.ExitDescription(), "was killed by signal 9");
  EXPECT_TRUE(ProcessEnded(grandchild));
  child.Kill();  // again: harmless
  child.KillAndReap();
}

TEST(ChildProcess, DestructionKillsAndReapsWithoutCallingBack) {
  EventLoop loop;
  pid_t pid;
  bool exited = false;
  {
    ChildProcess child(loop.Context());
    std::string error;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "sleep 60"}, error));
    child.OnExit = [&] { exited = true; };
    pid = child.Pid();
  }
  EXPECT_EQ(kill(pid, 0), -1) << "reaped, so not even a zombie is left";
  loop.RunFor(50);
  EXPECT_FALSE(exited);
}

TEST(ChildProcess, DiesWithTheProcessThatStartedIt) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    // Stands in for the program: starts a child, reports it, then is killed.
    close(report[0]);
    asio::io_context io;
    ChildProcess child(io);
    std::string error;
    pid_t pid = child.Start({"/bin/sleep", "60"}, error) ? child.Pid() : -1;
    (void)!write(report[1], &pid, sizeof pid);
    pause();
    _exit(0);
  }
  close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(report[0]);
  ASSERT_GT(child, 0);
  kill(owner, SIGKILL);  // no destructor runs
  waitpid(owner, nullptr, 0);
  EXPECT_TRUE(ProcessEnded(child));
}

TEST(ChildProcess, OurOtherDescriptorsDoNotLeakIntoTheChild) {
  EventLoop loop;
  UniqueFd leaky(open("/dev/null", O_RDONLY));  // no close-on-exec
  ASSERT_TRUE(leaky.Valid());
  UniqueFd high(dup2(leaky.Get(), 57));
  ASSERT_EQ(high.Get(), 57);
  ChildProcess child(loop.Context());
  std::string error;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c",
                           "for n in 0 3 4 57; do if [ -e /proc/$$/fd/$n ]; then echo -n \"$n \"; "
                           "fi; done >&4"},
                          error));
  UniqueFd reply = child.TakeReplyFd();
  EXPECT_EQ(ReadAll(reply.Get()), "0 3 4 ");
}

}  // namespace
}  // namespace tolvanek
