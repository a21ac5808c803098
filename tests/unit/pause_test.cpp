#include "console/pause.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "errors/run_error.h"
#include "system/ready.h"

namespace boral {
namespace {

using std::chrono::milliseconds;

TEST(PauseTicks, FollowsTheClockRate) {
  const struct {
    std::int32_t seconds;
    std::optional<std::int64_t> ticks;
  } cases[] = {
      {1, 18},           {2, 36},
      {3, 55},           {4, 73},
      {5, 91},           {7, 127},
      {0, std::nullopt}, {-1, std::nullopt},
      {131071, 2385492}, {131072, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PauseTicks(c.seconds), c.ticks) << c.seconds << " seconds";
  }
}

// Each reading of the clock moves it on, so waits never take real time.
class JumpingClock : public Clock {
 public:
  explicit JumpingClock(milliseconds step) : step_(step) {}
  TimePoint Now() override { return now_ += step_; }

 private:
  TimePoint now_{};
  milliseconds step_;
};

// Two seconds end at the 36th tick, which comes 35 to 36 ticks after the
// start: aimed half a tick before the 36th.
TEST(PauseDeadline, TwoSecondsEndInTheMiddleOfTheThirtySixthTick) {
  const Clock::TimePoint start{};
  ASSERT_TRUE(PauseDeadline(2, start));
  EXPECT_EQ(*PauseDeadline(2, start) - start, 36 * kTick - kTick / 2);
  EXPECT_FALSE(PauseDeadline(0, start)) << "no limit: a key alone ends it";
}

// The console with a keyboard on a pipe in place of the terminal: the test
// types by writing into it, before a wait or while the console waits.
class PipeKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    saved_stdin_ = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(fds_[0], STDIN_FILENO), STDIN_FILENO);
    setup_.stdin_console = true;
    setup_.stdout_console = true;  // a screen that nobody sees
  }
  void TearDown() override {
    stop_ = true;
    if (typist_.joinable()) typist_.join();
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Types each of `chunks` once this thread sleeps in its wait with all
  // that was typed before read.
  void TypeWhileWaiting(std::vector<std::string> chunks) {
    const std::string task = "/proc/self/task/" + std::to_string(gettid());
    typist_ = std::thread([this, task, chunks] {
      for (const std::string& chunk : chunks) {
        while (!WaitingWithNothingToRead(task)) {
          if (stop_) return;
          std::this_thread::sleep_for(milliseconds(1));
        }
        ++typed_;  // before the write, which may end the wait at once
        [[maybe_unused]] ssize_t n = write(fds_[1], chunk.data(), chunk.size());
      }
    });
  }
  bool WaitingWithNothingToRead(const std::string& task) {
    int queued = 0;
    if (ioctl(fds_[0], FIONREAD, &queued) != 0 || queued != 0) return false;
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || line.substr(close + 2, 1) != "S") {
      return false;
    }
    std::ifstream call(task + "/syscall");
    long number = -1;
    call >> number;
    return number == SYS_poll || number == SYS_ppoll;
  }

  int fds_[2] = {-1, -1};
  int saved_stdin_ = -1;
  ConsoleSetup setup_;
  SignalNote note_;
  std::thread typist_;
  std::atomic<bool> stop_{false};
  std::atomic<int> typed_{0};
};

TEST_F(PipeKeyboard, KeysTypedBeforeThePauseDoNotShortenIt) {
  JumpingClock clock(milliseconds(10'000));
  Console console(setup_, note_, clock);
  Type("ab");
  EXPECT_FALSE(console.Pause(2)) << "the pause ran its time";
  EXPECT_EQ(console.NextKey(), CharKey('a'));
  EXPECT_EQ(console.NextKey(), CharKey('b'));
}

TEST_F(PipeKeyboard, AKeyDuringThePauseEndsItAndStandsTypedAtTheNextQuestion) {
  JumpingClock clock(milliseconds(0));  // only the key can end this pause
  Console console(setup_, note_, clock);
  Type("ab");
  TypeWhileWaiting({"x"});
  EXPECT_TRUE(console.Pause(2));
  Type("\r");
  console.screen().ClearScreen();
  console.screen().MoveCursor(15, 10);
  EXPECT_EQ(console.InputAnswer("", false), "abx");
}

// With the kitty protocol pushed, keys that type nothing are reported:
// they end the pause and leave nothing to read. The terminal's answer to a
// query is no key at all.
TEST_F(PipeKeyboard, ShiftAloneEndsThePauseAnAnswerDoesNot) {
  JumpingClock clock(milliseconds(0));  // only a key ends this pause
  Console console(setup_, note_, clock);
  TypeWhileWaiting({"\x1b[?25u", "\x1b[57441u"});
  EXPECT_TRUE(console.Pause(0));
  EXPECT_EQ(typed_, 2) << "the answer ended the pause";
  EXPECT_FALSE(console.KeyWaiting());
}

// On the real clock the wait's own timer ends it: at its deadline, not
// before, and without taking the timer for input.
TEST_F(PipeKeyboard, ATimedWaitOnTheRealClockEndsAtItsDeadline) {
  SteadyClock clock;
  const Clock::TimePoint deadline = clock.Now() + milliseconds(20);
  const Event event = Wait(note_, {fds_[0], POLLIN}, deadline, clock, true);
  EXPECT_EQ(event.kind, Event::Kind::kTimedOut);
  EXPECT_GE(clock.Now(), deadline);
}

// Keys already read are served from the queue without going back to the
// terminal (a paste would cost a poll per key); the end of the input is
// noticed once they are used up.
TEST_F(PipeKeyboard, QueuedKeysAreServedBeforeTheTerminalIsAskedAgain) {
  JumpingClock clock(milliseconds(0));
  Console console(setup_, note_, clock);
  Type("ab");
  EXPECT_EQ(console.NextKey(), CharKey('a'));
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_TRUE(console.KeyWaiting());
  EXPECT_EQ(console.NextKey(), CharKey('b'));
  EXPECT_THROW(console.KeyWaiting(), EndRequested);
}

}  // namespace
}  // namespace boral
