// The input note on a pseudo-terminal: raised by what arrives, lowered by
// the look, and gone without a trace when it ends.
#include "system/input_note.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace boral {
namespace {

class InputNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(slave_, &modes), 0);
    cfmakeraw(&modes);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // Types a byte into an empty input and waits until the terminal offers
  // it: by then the kernel has sent its signal, and the handler has run.
  void TypeAndWaitUntilReadable() {
    ASSERT_EQ(write(master_, "x", 1), 1);
    pollfd readable{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 10000), 1);
  }
  void ReadAll() {
    char buffer[16];
    while (read(slave_, buffer, sizeof buffer) > 0) {
    }
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(InputNoteTest, RaisedByEachArrivalAndLoweredByTheLook) {
  InputNote note(slave_);
  ASSERT_TRUE(note.armed());
  EXPECT_TRUE(note.TakeArrival()) << "typed before the note: not known";
  EXPECT_FALSE(note.TakeArrival());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TypeAndWaitUntilReadable();
    EXPECT_TRUE(note.TakeArrival());
    // What is still unread raises nothing again; only a new arrival does.
    EXPECT_FALSE(note.TakeArrival());
    ReadAll();
  }
}

// The signal stops with the note, and SIGIO's handler is the one found:
// input that comes afterwards does not end the process.
TEST_F(InputNoteTest, EndsWithoutATrace) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGIO, nullptr, &before), 0);
  const int flags_before = fcntl(slave_, F_GETFL);
  {
    InputNote note(slave_);
    ASSERT_TRUE(note.armed());
    EXPECT_NE(fcntl(slave_, F_GETFL) & O_ASYNC, 0);
  }
  EXPECT_EQ(fcntl(slave_, F_GETFL), flags_before);
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGIO, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  TypeAndWaitUntilReadable();
}

TEST(InputNote, WithoutADescriptorInputIsAlwaysTakenToHaveCome) {
  InputNote note(-1);
  EXPECT_FALSE(note.armed());
  EXPECT_TRUE(note.TakeArrival());
  EXPECT_TRUE(note.TakeArrival());
}

}  // namespace
}  // namespace boral
