// Every way the program ends: a break, a run-time error, a signal, a full
// disk. Each gives the terminal back as found, loses no file and exits 0.
#include <signal.h>

#include <regex>

#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

class EndingsTest : public ProgramTest {};

TEST_F(EndingsTest, BreakAtTheMenuThenTheKeyPrompt) {
  PtySession& s = Start();
  TypeAndWait("x", 15, 10, U"x");
  TypeAndWait("\x03", 16, 1, U"Hit any key to return to system");
  EXPECT_EQ(s.RowUtf8(15).substr(0, 17), "  Select:x*Break*");
  AnswerKeyPrompt("\x03");  // any key answers the prompt, Ctrl+C too
  ExpectCleanExit();
  EXPECT_EQ(s.Cursor(), std::pair(17, 1));
}

TEST_F(EndingsTest, BreakInsideTheLineWritesOverIt) {
  PtySession& s = Start();
  TypeAndWait("abcdef\x1b[D\x1b[D\x1b[D", 15, 10, U"abcdef");
  ASSERT_TRUE(s.WaitFor([&] { return s.Cursor() == std::pair(15, 13); }));
  TypeAndWait("\x03", 15, 13, U"*Break*");
  AnswerKeyPrompt("k");
  ExpectCleanExit();
}

TEST_F(EndingsTest, BreakDuringTheFormLeavesTheOldFile) {
  WriteFileBytes(Path("BORAL.CFG"), "old config\r\n");
  PtySession& s = Start();
  TypeAndWait("a\r", 7, 1, U"Are you sure");
  TypeAndWait("y\r", 9, 3, U"Enter the full path");
  TypeAndWait("C:\\DOOR\r", 11, 3, U"Enter the name");
  TypeAndWait("half\x03", 13, 1, U"Hit any key to return to system");
  EXPECT_EQ(s.RowUtf8(12).substr(0, 13), "  half*Break*");
  AnswerKeyPrompt(" ");
  ExpectCleanExit();
  EXPECT_EQ(File("BORAL.CFG"), "old config\r\n");
  EXPECT_EQ(OtherFiles(dir_, {"BORAL.CFG"}), std::vector<std::string>{});
}

TEST_F(EndingsTest, HangUpAndTerminationDuringTheFormLoseNothing) {
  for (int signal_number : {SIGHUP, SIGTERM}) {
    WriteFileBytes(Path("BORAL.CFG"), "old config\r\n");
    PtySession& s = Start();
    TypeAndWait("a\r", 7, 1, U"Are you sure");
    TypeAndWait("y\r", 9, 3, U"Enter the full path");
    TypeAndWait("C:\\DOOR", 10, 3, U"C:\\DOOR");
    ASSERT_EQ(kill(s.pid(), signal_number), 0);
    ExpectCleanExit();
    EXPECT_FALSE(s.RowUtf8(11).starts_with("Hit any key")) << "no key prompt";
    EXPECT_EQ(File("BORAL.CFG"), "old config\r\n") << signal_number;
    EXPECT_EQ(OtherFiles(dir_, {"BORAL.CFG"}), std::vector<std::string>{});
  }
}

// The shell's prompt starts a line of its own below the answer, which
// stays as it was.
TEST_F(EndingsTest, AfterATerminationThePromptStartsTheRowBelow) {
  PtySession& s = Start();
  TypeAndWait("a\r", 7, 1, U"Are you sure");
  TypeAndWait("y\r", 9, 3, U"Enter the full path");
  TypeAndWait("C:\\DOOR", 10, 3, U"C:\\DOOR");
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  ExpectCleanExit();
  EXPECT_EQ(s.Cursor(), std::pair(11, 1));
  EXPECT_EQ(s.RowUtf8(10).substr(0, 10), "  C:\\DOOR ");
  EXPECT_EQ(s.RowUtf8(11), std::string(80, ' '));
}

TEST_F(EndingsTest, DiskFullAtTheCloseIsReportedAndTheOldFileStays) {
  WriteFileBytes(Path("FENNSCOR.DAT"), "old scores");
  PtySession& s =
      Start({}, {"/bin/sh", "-c",
                 std::string("ulimit -f 0; exec ") + BORAL_SETUP_BINARY});
  TypeAndWait("b\r", 9, 1, U"Are you sure");
  TypeAndWait("y\r", 12, 1, U"Hit any key to return to system");
  // The report starts at the cell where Enter was pressed: its line end
  // puts the message on the row below the prompt. The file's 512-byte
  // buffer first goes to disk with the ninth record, which names the step.
  EXPECT_TRUE(std::regex_match(
      s.RowUtf8(10),
      std::regex("Disk full in module SETUP    at address 0003:0015 *")))
      << s.ScreenDump();
  AnswerKeyPrompt("\r");
  ExpectCleanExit();
  EXPECT_EQ(File("FENNSCOR.DAT"), "old scores");
  EXPECT_EQ(OtherFiles(dir_, {"FENNSCOR.DAT"}), std::vector<std::string>{});
}

TEST_F(EndingsTest, ReportWithStandardOutputRedirected) {
  ASSERT_EQ(mkdir(Path("BORAL.CFG").c_str(), 0755), 0);
  PtySession::Options options;
  options.argv = {BORAL_SETUP_BINARY};
  options.cwd = dir_;
  options.stdout_to_file = true;
  options.stdout_path = Path("out");
  session_ = std::make_unique<PtySession>(options);
  // Once the menu is out (raw mode is on by then), the keys are typed
  // ahead: they wait for their questions.
  ASSERT_TRUE(session_->WaitFor(
      [&] { return File("out").find("Select:\r\n") != std::string::npos; }));
  session_->Send("a\ry\r");
  ExpectCleanExit();
  const std::string output = File("out");
  const std::string expected_start =
      "a\r\nThis option will erase your current BORAL.CFG and write\r\n"
      "a new config with the parameters you specify here!\r\n"
      "Are you sure you want to continue (Y/N)? y\r\n"
      "\r\nPath/File access error in module SETUP    at address 0002:0009";
  const std::size_t at = output.find("a\r\nThis option");
  ASSERT_NE(at, std::string::npos) << output;
  const std::string tail = output.substr(at);
  ASSERT_TRUE(tail.starts_with(expected_start)) << tail;
  EXPECT_EQ(tail.substr(expected_start.size()), "\r\n")
      << "no key prompt after the report: " << tail;
}

}  // namespace
}  // namespace boral::e2e

namespace boral::e2e {
namespace {

TEST_F(EndingsTest, ACrashStillGivesTheTerminalBack) {
  PtySession& s = Start();
  ASSERT_EQ(kill(s.pid(), SIGSEGV), 0);
  const std::optional<int> status = s.WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, -SIGSEGV) << "the crash takes its course";
  EXPECT_EQ(s.ChildTermios().c_lflag, s.InitialTermios().c_lflag);
  EXPECT_TRUE(s.CursorVisible());
}

TEST_F(EndingsTest, StopAndContinueGiveTheTerminalBackAndRedraw) {
  PtySession& s = Start();
  TypeAndWait("ab", 15, 10, U"ab");
  ASSERT_EQ(kill(s.pid(), SIGTSTP), 0);
  ASSERT_TRUE(s.WaitFor([&] {
    return s.ChildTermios().c_lflag == s.InitialTermios().c_lflag &&
           s.CursorVisible();
  })) << "stopped with the terminal given back";
  // A shell continues a job only once it has seen it stop.
  ASSERT_TRUE(s.WaitFor([&] { return ProcessState(s.pid()) == 'T'; }));
  ASSERT_EQ(kill(s.pid(), SIGCONT), 0);
  ASSERT_TRUE(s.WaitFor([&] {
    return (s.ChildTermios().c_lflag & ICANON) == 0;
  })) << "raw again";
  ASSERT_TRUE(s.WaitFor([&] {
    return s.RowUtf8(15).starts_with("  Select:ab") &&
           s.Cursor() == std::pair(15, 12) && s.CursorVisible();
  })) << "drawn again, the cursor waiting after the typed text";
  TypeAndWait(
      "\x7f\x7f"
      "c\r",
      5, 1, U"Caution:");
  s.Send("n\r");
  ASSERT_TRUE(MenuShown());
  s.Send("d\r");
  ExpectCleanExit();
}

}  // namespace
}  // namespace boral::e2e

namespace boral::e2e {
namespace {

TEST_F(EndingsTest, TheEndOfRedirectedInputIsReportedBelowTheAnswer) {
  PtySession::Options options;
  options.argv = {"/bin/sh", "-c",
                  std::string("exec ") + BORAL_SETUP_BINARY + " < /dev/null"};
  options.cwd = dir_;
  session_ = std::make_unique<PtySession>(options);
  PtySession& s = *session_;
  ExpectCleanExit();
  EXPECT_TRUE(std::regex_match(
      s.RowUtf8(16),
      std::regex("Input past end of file in module SETUP    at address "
                 "0001:0050 *")))
      << s.ScreenDump();
  EXPECT_EQ(s.Cursor(), std::pair(17, 1)) << "left after the report";
}

TEST_F(EndingsTest, KeysTypedBeforeTheStartAnswerTheFirstQuestion) {
  PtySession::Options options;
  // The keys are in the terminal's buffer before the program runs.
  options.argv = {
      "/bin/sh", "-c",
      std::string("while [ ! -e go ]; do :; done; exec ") + BORAL_SETUP_BINARY};
  options.cwd = dir_;
  session_ = std::make_unique<PtySession>(options);
  session_->Send("d\r");
  WriteFileBytes(Path("go"), "");
  ExpectCleanExit();
}

TEST_F(EndingsTest, TheReportStaysThroughAResizeAndTheKeyRow) {
  PtySession& s = Start();
  TypeAndWait("\x14", 25, 1, U"1       2       3");  // Ctrl+T: the key labels
  TypeAndWait("x\x03", 16, 1, U"Hit any key to return to system");
  s.Resize(25, 90);
  s.Resize(25, 80);
  AnswerKeyPrompt("k");
  ExpectCleanExit();
  EXPECT_EQ(s.RowUtf8(15).substr(0, 17), "  Select:x*Break*") << s.ScreenDump();
  EXPECT_EQ(s.RowUtf8(16).substr(0, 31), "Hit any key to return to system");
  EXPECT_EQ(s.Cursor(), std::pair(17, 1));
}

}  // namespace
}  // namespace boral::e2e
