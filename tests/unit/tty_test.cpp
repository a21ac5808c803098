#include "console/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "system/clock.h"
#include "system/signal_note.h"

namespace boral {
namespace {

// A terminal whose settings calls are scripted: each SetAttributes fails
// with the next errno of `failures` (0: succeeds).
class ScriptedTty : public Tty {
 public:
  ScriptedTty(int fd, SignalNote& note)
      : Tty(fd, TerminalModes(false), note, clock_) {}

  bool OwnsInput() const override { return true; }

  std::vector<int> failures;
  std::vector<termios> set;

 private:
  SteadyClock clock_;

 protected:
  int GetAttributes(termios& settings) override {
    settings = termios{};
    settings.c_lflag = ICANON | ECHO | ISIG;
    return 0;
  }
  int SetAttributes(const termios& settings) override {
    set.push_back(settings);
    if (!failures.empty()) {
      const int error = failures.front();
      failures.erase(failures.begin());
      if (error != 0) {
        errno = error;
        return -1;
      }
    }
    return 0;
  }
};

class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(pipe_[0], F_SETFL, O_NONBLOCK), 0);
  }
  void TearDown() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }
  int pipe_[2] = {-1, -1};
  SignalNote note_;
};

TEST_F(TtyTest, RestoreRetriesAnInterruptedCallAndReportsAFailure) {
  struct Case {
    std::vector<int> failures;  // of the calls that restore
    bool restored;
    std::size_t calls;
  };
  const Case cases[] = {
      {{}, true, 1},
      {{EINTR, EINTR}, true, 3},
      {{EIO}, false, 1},
  };
  for (const Case& each : cases) {
    ScriptedTty tty(pipe_[1], note_);
    tty.EnterRawMode();
    ASSERT_TRUE(tty.raw());
    tty.set.clear();
    tty.failures = each.failures;
    EXPECT_EQ(tty.Restore(""), each.restored);
    EXPECT_EQ(tty.set.size(), each.calls);
    EXPECT_EQ(tty.set.back().c_lflag, ICANON | ECHO | ISIG);
    EXPECT_EQ(tty.raw(), !each.restored);
  }
}

// The cursor goes back to the shape the terminal said it had, and pushed
// keyboard flags (they turn Enter and Ctrl+C into sequences) are popped at
// every giving back, the crash handler's included, and only once.
TEST(TerminalModes, WhatGivesEachModeBack) {
  EXPECT_EQ(TerminalModes(false).RestoreBytes(), "\x1b[0m\x1b[0 q\x1b[?25h");
  EXPECT_EQ(TerminalModes(true).RestoreBytes(), "\x1b[0m\x1b[?0c\x1b[?25h");
  TerminalModes modes(false);
  EXPECT_EQ(modes.PushKeyboardFlags(), "\x1b[>25u");
  EXPECT_EQ(modes.PushKeyboardFlags(), "") << "pushed once";
  modes.SetStartShape(4);
  EXPECT_EQ(modes.RestoreBytes(), "\x1b[0m\x1b[4 q\x1b[?25h\x1b[<u");
  EXPECT_EQ(modes.PopKeyboardFlags(), "\x1b[<u");
  EXPECT_EQ(modes.PopKeyboardFlags(), "");
  EXPECT_EQ(modes.RestoreBytes(), "\x1b[0m\x1b[4 q\x1b[?25h");
}

TEST_F(TtyTest, EveryRestorePopsThePushedFlagsOnce) {
  ScriptedTty tty(pipe_[1], note_);
  tty.PushKeyboardFlags();
  tty.Restore("A");
  tty.Resume();
  tty.PushKeyboardFlags();
  tty.Restore("B");
  tty.Restore("C");
  char bytes[64] = {};
  const ssize_t n = read(pipe_[0], bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0),
            "\x1b[>25uA\x1b[<u\x1b[>25uB\x1b[<uC");
}

// A terminal that takes no more output: the write waits, but gives up once
// a signal that ends the run is noted, and writes nothing more after it.
TEST_F(TtyTest, AStalledWriteGivesUpOnATerminationSignal) {
  ScriptedTty tty(pipe_[1], note_);  // made non-blocking
  const std::string block(4096, 'x');
  while (write(pipe_[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(raise(SIGTERM), 0);
  tty.Write("menu");  // returns instead of waiting for a reader
  std::string drained(1 << 20, '\0');
  const ssize_t queued = read(pipe_[0], drained.data(), drained.size());
  ASSERT_GT(queued, 0);
  tty.Write("after");
  char rest[16];
  EXPECT_EQ(read(pipe_[0], rest, sizeof rest), -1) << "written after the end";
  const std::vector<int> notes = note_.Take();
  EXPECT_NE(std::find(notes.begin(), notes.end(), SIGTERM), notes.end())
      << "the note stays for the wait";
}

}  // namespace
}  // namespace boral
