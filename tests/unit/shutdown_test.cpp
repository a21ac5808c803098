/*
 * Tests how the program ends. A break that comes after the terminal's input has already closed
 * must still end without throwing, close the open channel, leave the data file's earlier contents
 * and print the break notice on standard output, which the fixture sends to a temporary file.
 * ReportTermination must print the uncaught exception's type, and its message where it has one, on
 * standard error, then abort.
 */
#include "program/shutdown.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "system/clock.h"

namespace boral {
namespace {

// Standard output, where the ending writes, goes to a file for the test.
class ShutDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "shutdown_test.XXXXXX")
            .string();
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern names the directory it created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Kept so that TearDown can put the real standard output back.
    saved_stdout_ = dup(STDOUT_FILENO);
    const int out = open((dir_ + "/out").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    dup2(out, STDOUT_FILENO);
    close(out);
  }
  void TearDown() override {
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    std::filesystem::remove_all(dir_);
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::string dir_;
  int saved_stdout_ = -1;
};

TEST_F(ShutDownTest, ABreakThenAHangUpStillEndsAndLosesNothing) {
  {
    std::ofstream old(dir_ + "/FENNSCOR.DAT", std::ios::binary);
    old << "old";
  }
  // The keyboard is a terminal that has gone: its discard meets the end
  // of its input.
  int keyboard[2];
  ASSERT_EQ(pipe2(keyboard, O_CLOEXEC), 0);
  // With the write end closed, any read from standard input meets the end of input at once.
  close(keyboard[1]);
  const int saved_stdin = dup(STDIN_FILENO);
  dup2(keyboard[0], STDIN_FILENO);
  close(keyboard[0]);
  ConsoleSetup setup;
  setup.stdin_console = true;
  SignalNote note;
  SteadyClock clock;
  Console console(setup, note, clock);
  ChannelTable channels;
  // The file already holds "old", and a partial line goes to channel 1 before the break.
  channels.OpenForOutput(dir_ + "/FENNSCOR.DAT", 1);
  channels.WriteLine(1, "half");
  Ending ending;
  ending.reason = EndReason::kBreak;
  EXPECT_NO_THROW(ShutDown(ending, console, channels, CodeLocation{}));
  // Standard input comes back before the checks, so a failed expectation cannot leave later tests
  // reading the closed pipe.
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  EXPECT_FALSE(channels.open(1));
  EXPECT_EQ(Read("FENNSCOR.DAT"), "old");
  EXPECT_NE(Read("out").find("*Break*"), std::string::npos);
}

// An exception that nothing catches is told on standard error, with its
// message where it has one, and the process aborts.
TEST(ReportTermination, TellsTheExceptionAndAborts) {
  // The threadsafe style re-runs the test binary in the child, so each death statement starts in a
  // fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ReportTermination(),
               "^terminate called without an active exception\n$");
  EXPECT_DEATH(
      {
        try {
          throw std::runtime_error("the disk caught fire");
        } catch (...) {
          ReportTermination();
        }
      },
      "^terminate called after throwing an instance of "
      "'St13runtime_error'\n  what\\(\\):  the disk caught fire\n$");
  EXPECT_DEATH(
      {
        try {
          throw 42;
        } catch (...) {
          ReportTermination();
        }
      },
      "^terminate called after throwing an instance of 'i'\n$");
}

}  // namespace
}  // namespace boral
