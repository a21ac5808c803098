// The whole PC keyboard on a terminal with the kitty keyboard protocol:
// keys that type nothing, Ctrl+Break, the hold, printer echo, and the
// flags given back at every ending.
#include <signal.h>

#include <regex>

#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

// What a terminal with flags 1+8+16 pushed sends.
constexpr std::string_view kShiftAlone = "\x1b[57441u";
constexpr std::string_view kCtrlAlone = "\x1b[57442u";
constexpr std::string_view kCtrlC = "\x1b[99;5u";
constexpr std::string_view kCtrlBreak = "\x1b[57362;5u";
constexpr std::string_view kCtrlNumLock = "\x1b[57360;5u";
constexpr std::string_view kCtrlPrtSc = "\x1b[57361;5u";
constexpr std::string_view kInsert = "\x1b[2~";
constexpr std::string_view kEnter = "\x1b[13u";
constexpr int kPushedFlags = 25;

std::string Typed(std::string_view text) {
  std::string keys;
  for (char c : text) {
    const int code = static_cast<unsigned char>(c);
    keys += "\x1b[" + std::to_string(code) + ";;" + std::to_string(code) + "u";
  }
  return keys;
}

class KeyboardCommandsTest : public ProgramTest {
 protected:
  PtySession& StartKitty() {
    PtySession::Options options;
    options.argv = {BORAL_SETUP_BINARY};
    options.cwd = dir_;
    options.kitty_keyboard = true;
    session_ = std::make_unique<PtySession>(options);
    EXPECT_TRUE(MenuShown()) << session_->ScreenDump();
    EXPECT_TRUE(session_->WaitFor(
        [&] { return session_->KeyboardFlags() == kPushedFlags; }));
    return *session_;
  }
  // Types `keys` and waits until the program has read them and sleeps
  // again: whatever they set off is done.
  void SendAndSettle(std::string_view keys) {
    PtySession& s = session();
    const std::uint64_t before = s.ChildBytesRead();
    s.Send(keys);
    EXPECT_TRUE(s.WaitFor([&] {
      return s.ChildBytesRead() >= before + keys.size() && s.ChildSleeping();
    }));
  }
  void ExpectFlagsPopped() {
    EXPECT_EQ(session().KeyboardFlags(), 0);
    EXPECT_EQ(session().KeyboardFlagPushes(), 1);
  }
};

TEST_F(KeyboardCommandsTest, ShiftAloneEndsTheClosingPauseAndTypesNothing) {
  PtySession& s = StartKitty();
  TypeAndWait(Typed("c") + std::string(kEnter), 8, 1, U"Are you sure");
  TypeAndWait(Typed("y") + std::string(kEnter), 11, 1,
              U"The Alltime High Score has been reset!");
  // Once the program has read Shift and sleeps again, the menu is out: had
  // Shift not ended the pause, the program would sleep in it.
  SendAndSettle(kShiftAlone);
  const bool menu_out =
      s.WaitFor([&] { return s.RowUtf8(15).starts_with("  Select:"); },
                std::chrono::milliseconds(200));
  EXPECT_TRUE(menu_out) << s.ScreenDump();
  ASSERT_TRUE(MenuShown()) << s.ScreenDump();
  EXPECT_EQ(s.RowUtf8(15).substr(0, 12), "  Select:   ") << "nothing typed";
  s.Send(Typed("d") + std::string(kEnter));
  ExpectCleanExit();
  ExpectFlagsPopped();
}

TEST_F(KeyboardCommandsTest, CtrlBreakAndCtrlCBreakAndTheFlagsArePopped) {
  for (std::string_view break_key : {kCtrlBreak, kCtrlC}) {
    PtySession& s = StartKitty();
    TypeAndWait(Typed("x") + std::string(break_key), 16, 1,
                U"Hit any key to return to system");
    EXPECT_EQ(s.RowUtf8(15).substr(0, 17), "  Select:x*Break*");
    AnswerKeyPrompt(Typed("k"));
    ExpectCleanExit();
    ExpectFlagsPopped();
  }
}

// Pressed with the answer, the hold stops the program before the steps
// that write the file; the lock keys and Insert leave it running, unseen;
// the key that ends it is not read by the next question.
TEST_F(KeyboardCommandsTest, CtrlNumLockHoldsUntilAKeyTheQuestionDoesNotSee) {
  WriteFileBytes(Path("FENNSCOR.DAT"), "old scores");
  PtySession& s = StartKitty();
  TypeAndWait(Typed("b") + std::string(kEnter), 9, 1, U"Are you sure");
  SendAndSettle(Typed("y") + std::string(kEnter) + std::string(kCtrlAlone) +
                std::string(kCtrlNumLock));
  EXPECT_EQ(File("FENNSCOR.DAT"), "old scores") << "held";
  SendAndSettle(std::string(kInsert) + std::string(kShiftAlone));
  EXPECT_EQ(File("FENNSCOR.DAT"), "old scores") << "still held";
  s.Send(Typed("x"));
  ASSERT_TRUE(s.WaitForScreenText(U"Scoreboard has been reset!"))
      << s.ScreenDump();
  ASSERT_TRUE(MenuShown()) << s.ScreenDump();
  EXPECT_EQ(s.RowUtf8(15).substr(0, 12), "  Select:   ") << "x was swallowed";
  EXPECT_EQ(s.CursorShape(), 2) << "Insert was swallowed: no insert mode";
  s.Send(Typed("d") + std::string(kEnter));
  ExpectCleanExit();
  ExpectFlagsPopped();
}

TEST_F(KeyboardCommandsTest, ATerminationSignalStillEndsAHold) {
  WriteFileBytes(Path("FENNSCOR.DAT"), "old scores");
  PtySession& s = StartKitty();
  TypeAndWait(Typed("b") + std::string(kEnter), 9, 1, U"Are you sure");
  SendAndSettle(Typed("y") + std::string(kEnter) + std::string(kCtrlNumLock));
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  ExpectCleanExit();
  ExpectFlagsPopped();
  EXPECT_EQ(File("FENNSCOR.DAT"), "old scores");
}

TEST_F(KeyboardCommandsTest, PrinterEchoWithNoPrinterEndsInDeviceTimeout) {
  if (FileExists("/dev/lp0") || FileExists("/dev/usb/lp0")) {
    GTEST_SKIP() << "this machine has a printer device";
  }
  WriteFileBytes(Path("BORAL.CFG"), "old config\r\n");
  PtySession& s = StartKitty();
  TypeAndWait(Typed("a") + std::string(kEnter), 7, 1, U"Are you sure");
  TypeAndWait(Typed("y") + std::string(kEnter), 9, 3, U"Enter the full path");
  const int bells = s.bells();
  TypeAndWait(std::string(kCtrlPrtSc) + Typed("C:"), 10, 3, U"C:");
  EXPECT_EQ(s.bells(), bells + 1) << "Ctrl+PrtSc reaches line input";
  // The echo of the answer is no output; its line end is.
  s.Send(kEnter);
  ASSERT_TRUE(s.WaitForScreenText(U"Hit any key to return to system"))
      << s.ScreenDump();
  EXPECT_TRUE(std::regex_search(
      s.ScreenDump(), std::regex("Device timeout in module SETUP    at address "
                                 "[0-9A-F]{4}:[0-9A-F]{4}")))
      << s.ScreenDump();
  AnswerKeyPrompt(Typed("k"));
  ExpectCleanExit();
  ExpectFlagsPopped();
  EXPECT_EQ(File("BORAL.CFG"), "old config\r\n");
  EXPECT_EQ(OtherFiles(dir_, {"BORAL.CFG"}), std::vector<std::string>{});
}

TEST_F(KeyboardCommandsTest, StopPopsTheFlagsAndContinuePushesThemAgain) {
  PtySession& s = StartKitty();
  ASSERT_EQ(kill(s.pid(), SIGTSTP), 0);
  ASSERT_TRUE(s.WaitFor([&] {
    return s.KeyboardFlags() == 0 &&
           s.ChildTermios().c_lflag == s.InitialTermios().c_lflag;
  })) << "stopped with the flags popped";
  ASSERT_TRUE(s.WaitFor([&] { return ProcessState(s.pid()) == 'T'; }));
  ASSERT_EQ(kill(s.pid(), SIGCONT), 0);
  ASSERT_TRUE(s.WaitFor([&] { return s.KeyboardFlags() == kPushedFlags; }));
  EXPECT_EQ(s.KeyboardFlagPushes(), 2);
  s.Send(Typed("d") + std::string(kEnter));
  ExpectCleanExit();
  EXPECT_EQ(s.KeyboardFlags(), 0);
}

TEST_F(KeyboardCommandsTest, ACrashPopsTheFlags) {
  PtySession& s = StartKitty();
  ASSERT_EQ(kill(s.pid(), SIGSEGV), 0);
  ASSERT_TRUE(s.WaitForExit());
  ExpectFlagsPopped();
}

// A terminal without the protocol is never sent push or pop.
TEST_F(KeyboardCommandsTest, NoFlagsWhereTheTerminalDoesNotAnswer) {
  PtySession& s = Start();
  s.Send("d\r");
  ExpectCleanExit();
  EXPECT_EQ(s.Output().find("\x1b[>"), std::string::npos);
  EXPECT_EQ(s.Output().find("\x1b[<u"), std::string::npos);
}

}  // namespace
}  // namespace boral::e2e
