// Endings that something tries to hold off: input that never stops, a
// reader that stops reading, a terminal that answers late or not at all.
// Each must still end the run, promptly, through the whole console end.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class EndingsGetThroughTest : public ProgramTest {
 protected:
  void TearDown() override {
    if (writer_ > 0) {
      kill(writer_, SIGKILL);
      waitpid(writer_, nullptr, 0);
    }
    ProgramTest::TearDown();
  }

  // A process that writes `unit` to `fd` again and again, as `yes` does,
  // until it is killed or its reader goes.
  void WriteForever(int fd, std::string unit) {
    writer_ = fork();
    ASSERT_GE(writer_, 0);
    if (writer_ == 0) {
      signal(SIGPIPE, SIG_DFL);
      const int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      for (;;) {
        if (write(fd, unit.data(), unit.size()) < 0 && errno != EINTR) {
          _exit(0);
        }
      }
    }
  }

  pid_t writer_ = -1;
};

// Waits for `pid` to end; its status, or nullopt at the timeout (the
// process is then killed).
std::optional<int> ExitWithin(pid_t pid, milliseconds timeout) {
  const bool ended = EndsWithin(pid, timeout);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ended) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool WaitUntil(const std::function<bool()>& condition,
               milliseconds timeout = kDefaultTimeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (!condition()) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

long SizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Bytes the process has written so far.
std::uint64_t WrittenBy(pid_t pid) {
  const std::string io = ReadFileBytes("/proc/" + std::to_string(pid) + "/io");
  const std::size_t at = io.find("wchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// An answer file that never ends, every line a wrong menu choice: the menu
// is drawn again and again, and no key is ever waited for.
TEST_F(EndingsGetThroughTest, ASignalEndsAnEndlessAnswerStream) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    WriteFileBytes(Path("FENNSCOR.DAT"), "old scores");
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string transcript = Path("transcript");
    const int out =
        open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    WriteForever(input[1], "x\n");
    const pid_t pid = SpawnRedirected(dir_, input[0], out);
    close(input[0]);
    close(input[1]);
    close(out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return SizeOf(transcript) > 200'000; }))
        << "the menu is not being drawn again and again";
    ASSERT_EQ(kill(pid, signal_number), 0);
    EXPECT_EQ(ExitWithin(pid, milliseconds(5000)), 0)
        << "the answers kept the signal out";
    kill(writer_, SIGKILL);
    waitpid(writer_, nullptr, 0);
    writer_ = -1;
    EXPECT_EQ(File("FENNSCOR.DAT"), "old scores");
    EXPECT_EQ(OtherFiles(dir_, {"FENNSCOR.DAT", "transcript"}),
              std::vector<std::string>{});
  }
}

// Keys typed at the terminal without a pause, as a stuck key or a paste
// that never ends would.
TEST_F(EndingsGetThroughTest, TerminationEndsKeysTypedWithoutAPause) {
  PtySession& s = Start();
  WriteForever(s.master_fd(), "x\r");
  // The output must be read, or the program would wait for its reader.
  ASSERT_TRUE(s.WaitFor([&] { return s.ChildBytesRead() > 100'000; }))
      << "the keys are not being taken";
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  EXPECT_TRUE(s.WaitForExit(milliseconds(5000)))
      << "the keys kept the signal out";
  EXPECT_EQ(s.ExitStatus(), 0);
}

// Standard output a pipe that nobody reads: once it is full, the program
// can write no more, and a termination signal must still end it.
TEST_F(EndingsGetThroughTest, TerminationEndsARunWhoseOutputPipeIsFull) {
  std::string answers;
  for (int i = 0; i < 2000; ++i) answers += "x\n";
  WriteFileBytes(Path("answers"), answers);
  const int in = open(Path("answers").c_str(), O_RDONLY);
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t pid = SpawnRedirected(dir_, in, output[1]);
  close(in);
  close(output[1]);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] {
    int queued = 0;
    return ioctl(output[0], FIONREAD, &queued) == 0 && queued >= 32'768 &&
           ProcessState(pid) == 'S';
  })) << "the pipe never filled";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitWithin(pid, milliseconds(5000)), 0)
      << "still running with its output stalled";
  close(output[0]);
}

// With TERM=dumb the transcript goes to the terminal; another writer keeps
// the terminal's output queue full, as a stalled ssh session would.
TEST_F(EndingsGetThroughTest, TerminationEndsAStalledDumbTerminal) {
  PtySession::Options options;
  options.argv = {BORAL_SETUP_BINARY};
  options.cwd = dir_;
  options.env = {"TERM=dumb"};
  session_ = std::make_unique<PtySession>(options);
  PtySession& s = *session_;
  ASSERT_TRUE(s.WaitForOutput("Select:\r\n")) << s.Output();
  const int tty = open(s.slave_name().c_str(),
                       O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  // A hundred wrong choices, typed straight into the terminal's input: each
  // draws the menu again, far more than the terminal can hold once stalled.
  std::string keys;
  for (int i = 0; i < 100; ++i) keys += "x\r";
  const std::uint64_t written_before = WrittenBy(s.pid());
  ASSERT_EQ(write(s.master_fd(), keys.data(), keys.size()),
            static_cast<ssize_t>(keys.size()));
  // The queue drains into the line discipline in the background: keep it
  // full until the program sleeps with its menus not all written.
  const std::string filler(4096, 'x');
  ASSERT_TRUE(WaitUntil([&] {
    if (write(tty, filler.data(), filler.size()) > 0) return false;
    return s.ChildSleeping() && WrittenBy(s.pid()) - written_before < 100 * 500;
  })) << "the output never stalled";
  close(tty);
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  EXPECT_EQ(ExitWithin(s.pid(), milliseconds(5000)), 0)
      << "still running with its output stalled";
}

// The key row goes off at every ending, after a report or "*Break*" too.
TEST_F(EndingsGetThroughTest, TheKeyRowGoesOffAfterABreakAndAfterAReport) {
  for (const bool report : {false, true}) {
    SCOPED_TRACE(report ? "after a report" : "after a break");
    if (report) {
      ASSERT_EQ(mkdir(Path("FENNSCOR.DAT").c_str(), 0755), 0);
    }
    PtySession& s = Start();
    TypeAndWait("\x14", 25, 1, U"1");
    if (report) {
      TypeAndWait("b\r", 9, 1, U"Are you sure");
      s.Send("y\r");
    } else {
      s.Send("\x03");
    }
    ASSERT_TRUE(s.WaitForScreenText(U"Hit any key to return to system"))
        << s.ScreenDump();
    EXPECT_EQ(s.RowUtf8(25).substr(0, 1), "1") << "the key row is up";
    AnswerKeyPrompt("k");
    ExpectCleanExit();
    EXPECT_EQ(s.RowUtf8(25), std::string(80, ' ')) << s.ScreenDump();
    rmdir(Path("FENNSCOR.DAT").c_str());
  }
}

// Bytes waiting to be read on the terminal `slave`, once the program is
// gone: what the shell would read next.
int LeftForTheShell(const std::string& slave) {
  const int fd =
      open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int queued = -1;
  ioctl(fd, FIONREAD, &queued);
  close(fd);
  return queued;
}

// Over a slow link the answers to the start-up questions come after D was
// typed ahead: they are waited for and taken, not left for the shell.
TEST_F(EndingsGetThroughTest, LateAnswersAreNotLeftForTheShell) {
  PtySession::Options options;
  options.hold_answers = true;
  PtySession& s = StartOn(options);
  s.Send("d\r");
  // The program has drawn its last frame and waits for the answers.
  ASSERT_TRUE(s.WaitFor([&] {
    return s.Output().ends_with("\x1b[0m\x1b[J") && s.ChildSleeping();
  })) << "the run did not end its screen: "
      << testing::PrintToString(s.Output().substr(
             s.Output().size() > 80 ? s.Output().size() - 80 : 0))
      << " exit " << s.ExitStatus().value_or(-99);
  // The link's delay: the answers come 400 ms after that.
  const auto late = steady_clock::now() + milliseconds(400);
  s.WaitFor([&] { return steady_clock::now() >= late; }, milliseconds(1000));
  s.ReleaseAnswers();
  ExpectCleanExit();
  EXPECT_EQ(LeftForTheShell(s.slave_name()), 0);
}

// A terminal that answers nothing: once the questions are two seconds old
// nothing more is waited for.
TEST_F(EndingsGetThroughTest, ASilentTerminalHoldsUpNoEndingPastTwoSeconds) {
  PtySession::Options options;
  options.hold_answers = true;
  const auto started = steady_clock::now();
  PtySession& s = StartOn(options);
  // The menu stands two seconds.
  const auto old = started + milliseconds(2100);
  s.WaitFor([&] { return steady_clock::now() >= old; }, milliseconds(3000));
  const auto typed = steady_clock::now();
  s.Send("d\r");
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_LT(steady_clock::now() - typed, milliseconds(1500))
      << "the end waited for answers that never come";
  EXPECT_EQ(s.ExitStatus(), 0);
}

// The rows below the last one drawn are given back in the terminal's own
// colours: the end resets the colours and erases from the prompt's row.
TEST_F(EndingsGetThroughTest, TheTerminalsColoursBelowTheLastLine) {
  PtySession& s = Start();
  s.Send("d\r");
  ExpectCleanExit();
  const std::string& out = s.Output();
  const std::size_t erase = out.rfind("\x1b[0m\x1b[J");
  ASSERT_NE(erase, std::string::npos) << "no reset and erase at the end";
  EXPECT_EQ(out.find("\x1b[4", erase), std::string::npos)
      << "a background was set after the erase";
  EXPECT_EQ(s.Cursor(), std::pair(16, 1));
}

}  // namespace
}  // namespace boral::e2e
