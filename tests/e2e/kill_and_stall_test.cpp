// Endings that come from outside at a bad moment: a kill in the middle of
// the form, a terminal that stops taking output, descriptors closed by the
// caller. None may lose a file, leave one behind, or keep the program alive.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

class KillAndStallTest : public ProgramTest {};

TEST_F(KillAndStallTest, AKillDuringTheFormLeavesNothingAfterTheNextRun) {
  WriteFileBytes(Path("BORAL.CFG"), "old config\r\n");
  PtySession& s = Start();
  TypeAndWait("a\r", 7, 1, U"Are you sure");
  TypeAndWait("y\r", 9, 3, U"Enter the full path");
  TypeAndWait("C:\\DOOR\r", 11, 3, U"Enter the name");
  // The file being made has no name while the form is open.
  EXPECT_EQ(OtherFiles(dir_, {"BORAL.CFG"}), std::vector<std::string>{});
  ASSERT_EQ(kill(s.pid(), SIGKILL), 0);
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(File("BORAL.CFG"), "old config\r\n");
  const RedirectedRun next = RunRedirected(dir_, "d\r");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(OtherFiles(dir_, {"BORAL.CFG", "in", "out"}),
            std::vector<std::string>{});
}

// Whether the process is blocked for good: in a write, or in a wait
// without a deadline (which, with its output stalled, can only be the wait
// for room: the menu's wait for a key comes after the menu is out).
bool BlockedForGood(pid_t pid) {
  std::istringstream call(
      ReadFileBytes("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string first, second, third;
  call >> number >> first >> second >> third;
  if (number == SYS_write) return true;
#ifdef SYS_poll
  if (number == SYS_poll)
    return third == "0xffffffff" || third == "0xffffffffffffffff";
#endif
  return number == SYS_ppoll && third == "0x0";
}

// Another writer keeps the terminal's output queue full from the closing
// pause on, as a stalled ssh session would: the menu drawn after the pause
// cannot go out. A termination signal still ends the program.
TEST_F(KillAndStallTest, TerminationEndsTheRunWhileOutputIsStalled) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    PtySession& s = Start();
    TypeAndWait("b\r", 9, 1, U"Are you sure");
    TypeAndWait("y\r", 11, 1, U"The Tiq Boral Fenno Scoreboard has been");
    const int tty = open(s.slave_name().c_str(),
                         O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    // The queue drains into the line discipline in the background: keep it
    // full until the program blocks.
    const std::string filler(4096, 'x');
    const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
    while (!BlockedForGood(s.pid()) &&
           std::chrono::steady_clock::now() < deadline) {
      if (write(tty, filler.data(), filler.size()) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    close(tty);
    ASSERT_TRUE(BlockedForGood(s.pid()))
        << "the output never stalled: "
        << ReadFileBytes("/proc/" + std::to_string(s.pid()) + "/syscall");
    ASSERT_EQ(kill(s.pid(), signal_number), 0);
    EXPECT_TRUE(EndsWithin(s.pid(), std::chrono::seconds(10)))
        << "still running with its output stalled";
    ASSERT_TRUE(s.WaitForExit());
    EXPECT_EQ(s.ExitStatus(), 0);
    EXPECT_EQ(File("FENNSCOR.DAT").size(), 600u);
    EXPECT_EQ(OtherFiles(dir_, {"FENNSCOR.DAT"}), std::vector<std::string>{});
  }
}

// A caller that closed standard output: the terminal opened at start must
// not land on descriptor 1 and pass for the console there.
TEST_F(KillAndStallTest, ClosedStandardOutputAtStartIsTheNullDevice) {
  PtySession::Options options;
  options.argv = {"/bin/sh", "-c",
                  std::string("exec ") + BORAL_SETUP_BINARY + " >&-"};
  options.cwd = dir_;
  session_ = std::make_unique<PtySession>(options);
  const std::string fd1 = "/proc/" + std::to_string(session_->pid()) + "/fd/1";
  const std::string exe = "/proc/" + std::to_string(session_->pid()) + "/exe";
  EXPECT_TRUE(session_->WaitFor([&] {
    char target[256] = {};
    char program[256] = {};
    return readlink(exe.c_str(), program, sizeof program - 1) > 0 &&
           std::string_view(program).ends_with("boral-setup") &&
           readlink(fd1.c_str(), target, sizeof target - 1) > 0 &&
           std::string_view(target) == "/dev/null";
  })) << "descriptor 1 is not the null device";
  session_->Send("d\r");
  ExpectCleanExit();
}

}  // namespace
}  // namespace boral::e2e
