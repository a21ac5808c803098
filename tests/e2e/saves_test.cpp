// Saves that meet another process: a run holding the file's lock, a FIFO
// put where a file should be. Neither may hold the program past an ending,
// or block it at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

class SavesTest : public ProgramTest {};

// Whether `pid` has `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == path) {
      return true;
    }
  }
  return false;
}

// Whether `pid` sits in a wait (poll), not in a file call.
bool InAWait(pid_t pid) {
  std::istringstream call(
      ReadFileBytes("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  call >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// Another run holds the lock of a hard-linked scoreboard: the save waits
// for it, and a termination signal still ends the run, leaving the file
// as it was and nothing beside it.
TEST_F(SavesTest, ATerminationEndsTheWaitForAnotherRunsLock) {
  const std::string old_bytes = "old scores\r\n";
  WriteFileBytes(Path("FENNSCOR.DAT"), old_bytes);
  ASSERT_EQ(link(Path("FENNSCOR.DAT").c_str(), Path("SCORES.LNK").c_str()), 0);
  const int holder = open(Path("SCORES.LNK").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &whole), 0);

  PtySession& s = Start();
  TypeAndWait("b\r", 9, 1, U"Are you sure");
  s.Send("y\r");
  // Waiting: the file open, the process in its wait, the file unchanged.
  ASSERT_TRUE(s.WaitFor([&] {
    return HasOpen(s.pid(), Path("FENNSCOR.DAT")) && InAWait(s.pid());
  })) << s.ScreenDump();
  EXPECT_EQ(File("FENNSCOR.DAT"), old_bytes);
  EXPECT_FALSE(EndsWithin(s.pid(), std::chrono::milliseconds(0)));
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  EXPECT_TRUE(EndsWithin(s.pid(), std::chrono::seconds(5)))
      << "still waiting for the lock after the termination signal";
  ASSERT_TRUE(s.WaitForExit());
  EXPECT_EQ(s.ExitStatus(), 0);
  close(holder);
  EXPECT_EQ(File("FENNSCOR.DAT"), old_bytes);
  EXPECT_EQ(File("SCORES.LNK"), old_bytes);
  EXPECT_EQ(OtherFiles(dir_, {"FENNSCOR.DAT", "SCORES.LNK"}),
            std::vector<std::string>{});
}

// A FIFO under the scoreboard's name, held open and full: refused at once
// with the report, nothing written to it.
TEST_F(SavesTest, AFifoForTheScoreboardIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("FENNSCOR.DAT").c_str(), 0644), 0);
  const int pipe_end =
      open(Path("FENNSCOR.DAT").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe_end, 0);
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = write(pipe_end, filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ASSERT_GT(filled, 0u);

  PtySession& s = Start();
  TypeAndWait("b\r", 9, 1, U"Are you sure");
  s.Send("y\r");
  EXPECT_TRUE(s.WaitForScreenText(U"Path/File access error",
                                  std::chrono::milliseconds(5000)))
      << s.ScreenDump();
  AnswerKeyPrompt("x");
  ExpectCleanExit();
  std::size_t drained = 0;
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t n = read(pipe_end, buffer.data(), buffer.size());
    if (n <= 0) break;
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(n)),
              std::string(static_cast<std::size_t>(n), 'f'));
    drained += static_cast<std::size_t>(n);
  }
  close(pipe_end);
  EXPECT_EQ(drained, filled) << "the program wrote to the FIFO";
  struct stat info {};
  ASSERT_EQ(lstat(Path("FENNSCOR.DAT").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(OtherFiles(dir_, {"FENNSCOR.DAT"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace boral::e2e
