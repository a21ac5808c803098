#include "console/pause.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "console/keyboard.h"
#include "console/line_input.h"
#include "errors/run_error.h"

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

class RecordingWatch : public InputWatch {
 public:
  bool WaitForNewInput(std::optional<Clock::TimePoint> deadline) override {
    deadline_ = deadline;
    return false;
  }
  std::optional<Clock::TimePoint> deadline_;
};

TEST(Pause, TwoSecondsEndAtTheThirtySixthTick) {
  JumpingClock clock(milliseconds(0));
  RecordingWatch watch;
  Pause(2, watch, clock);
  ASSERT_TRUE(watch.deadline_);
  EXPECT_EQ(*watch.deadline_ - Clock::TimePoint{}, 36 * kTick);
  Pause(0, watch, clock);
  EXPECT_FALSE(watch.deadline_) << "no limit: a key alone ends it";
}

// A keyboard on a pipe: the test types by writing into it.
class PipeKeyboard : public WaitHooks, public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void BeforeWait() override {
    ++waits_;
    if (!typed_while_waiting_.empty()) {
      Type(typed_while_waiting_);
      typed_while_waiting_.clear();
    }
  }
  void OnSignal(int) override {}

  int fds_[2] = {-1, -1};
  int waits_ = 0;
  std::string typed_while_waiting_;
};

TEST_F(PipeKeyboard, KeysTypedBeforeThePauseDoNotShortenIt) {
  JumpingClock clock(milliseconds(10'000));
  Keyboard keyboard(fds_[0], true, *this, clock);
  Type("ab");
  EXPECT_FALSE(Pause(2, keyboard, clock)) << "the pause ran its time";
  EXPECT_EQ(keyboard.NextKey(), CharKey('a'));
  EXPECT_EQ(keyboard.NextKey(), CharKey('b'));
}

TEST_F(PipeKeyboard, AKeyDuringThePauseEndsItAndStandsTypedAtTheNextQuestion) {
  JumpingClock clock(milliseconds(0));  // only the key can end this pause
  Keyboard keyboard(fds_[0], true, *this, clock);
  Type("ab");
  typed_while_waiting_ = "x";
  EXPECT_TRUE(Pause(2, keyboard, clock));
  EXPECT_GE(waits_, 1);
  Type("\r");
  Screen screen;
  screen.ClearScreen();
  screen.MoveCursor(15, 10);
  TextOutput text(screen);
  LineInput input(text, keyboard, true);
  EXPECT_EQ(input.InputAnswer("", false), "abx");
}

// With the kitty protocol pushed, keys that type nothing are reported:
// they end the pause and leave nothing to read. The terminal's answer to a
// query is no key at all.
TEST_F(PipeKeyboard, ShiftAloneEndsThePauseAndQueuesNothing) {
  JumpingClock clock(milliseconds(3000));  // past the deadline at each look
  Keyboard keyboard(fds_[0], true, *this, clock);
  typed_while_waiting_ = "\x1b[?25u";
  EXPECT_FALSE(Pause(2, keyboard, clock)) << "an answer is not a key";
  typed_while_waiting_ = "\x1b[57441u";
  EXPECT_TRUE(Pause(0, keyboard, clock));
  EXPECT_FALSE(keyboard.KeyWaiting());
}

// On the real clock the wait's own timer ends it: at its deadline, not
// before, and without taking the timer for input.
TEST_F(PipeKeyboard, ATimedWaitOnTheRealClockEndsAtItsDeadline) {
  SteadyClock clock;
  const Clock::TimePoint deadline = clock.Now() + milliseconds(20);
  EXPECT_FALSE(WaitReadable(fds_[0], deadline, *this, clock));
  EXPECT_GE(clock.Now(), deadline);
}

// Keys already read are served from the queue without going back to the
// terminal (a paste would cost a poll per key); the end of the input is
// noticed once they are used up.
TEST_F(PipeKeyboard, QueuedKeysAreServedBeforeTheTerminalIsAskedAgain) {
  JumpingClock clock(milliseconds(0));
  Keyboard keyboard(fds_[0], true, *this, clock);
  Type("ab");
  EXPECT_EQ(keyboard.NextKey(), CharKey('a'));
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.NextKey(), CharKey('b'));
  EXPECT_THROW(keyboard.KeyWaiting(), EndRequested);
}

}  // namespace
}  // namespace boral
