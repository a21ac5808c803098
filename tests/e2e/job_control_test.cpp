// Ctrl+Z: under a shell with job control it stops the job and gives the
// terminal back; anywhere else it is a key like any other.
#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

class JobControlTest : public ProgramTest {
 protected:
  // An interactive shell with job control on the terminal, at its prompt.
  PtySession& StartShell(bool kitty_keyboard = false) {
    PtySession::Options options;
    options.argv = {"bash", "--norc", "--noprofile", "+o", "history", "-i"};
    options.cwd = dir_;
    options.env = {"PS1=$ ", "HOME=" + dir_};
    options.kitty_keyboard = kitty_keyboard;
    session_ = std::make_unique<PtySession>(options);
    EXPECT_TRUE(AtPrompt()) << session_->ScreenDump();
    return *session_;
  }

  // The shell waits for a command at the start of the cursor's row.
  bool AtPrompt() {
    return session_->WaitFor([&] {
      const auto [row, column] = session_->Cursor();
      return column == 3 && session_->RowUtf8(row).starts_with("$ ");
    });
  }

  void RunFromShell(const std::string& command) {
    session_->Send(command + "\r");
    ASSERT_TRUE(MenuShown()) << session_->ScreenDump();
  }

  void LeaveShell() {
    session_->Send("exit\r");
    const std::optional<int> status = session_->WaitForExit();
    ASSERT_TRUE(status) << session_->ScreenDump();
    EXPECT_EQ(*status, 0);
  }
};

// The shell reports the job stopped and runs a command; fg brings the
// screen back with the line being edited, its cursor and insert mode. The
// kitty keyboard's flags are given back while it is stopped.
TEST_F(JobControlTest, CtrlZStopsTheJobAndFgBringsTheLineBack) {
  struct Case {
    const char* name;
    bool kitty;
    std::string_view ctrl_z;
  };
  for (const Case& c :
       {Case{"legacy", false, "\x1a"}, Case{"kitty", true, "\x1b[122;5u"}}) {
    SCOPED_TRACE(c.name);
    PtySession& s = StartShell(c.kitty);
    RunFromShell(BORAL_SETUP_BINARY);
    if (c.kitty) {
      ASSERT_TRUE(s.WaitFor([&] { return s.KeyboardFlags() != 0; }));
    }
    TypeAndWait("ab\x1b[D\x1b[2~", 15, 10, U"ab");
    // Insert mode: the half-block cursor, after the a.
    ASSERT_TRUE(s.WaitFor([&] {
      return s.Cursor() == std::pair(15, 11) && s.CursorShape() == 1;
    })) << s.ScreenDump();

    s.Send(c.ctrl_z);
    ASSERT_TRUE(s.WaitForScreenText(U"Stopped")) << s.ScreenDump();
    ASSERT_TRUE(AtPrompt()) << s.ScreenDump();
    EXPECT_EQ(s.KeyboardFlags(), 0);
    EXPECT_TRUE(s.CursorVisible());
    s.Send("echo $((1000+234))\r");
    ASSERT_TRUE(s.WaitForScreenText(U"1234")) << s.ScreenDump();
    ASSERT_TRUE(AtPrompt()) << s.ScreenDump();

    s.Send("fg\r");
    ASSERT_TRUE(s.WaitFor([&] {
      return s.RowUtf8(15).starts_with("  Select:ab ") &&
             s.RowUtf8(13).starts_with("D Exit Config") &&
             s.Cursor() == std::pair(15, 11) && s.CursorVisible() &&
             s.CursorShape() == 1;
    })) << s.ScreenDump();
    if (c.kitty) {
      EXPECT_EQ(s.KeyboardFlags(), 25);
    }
    // The line goes on where it was: still in insert mode.
    TypeAndWait("x", 15, 10, U"axb ");
    s.Send("\r");  // not a choice: the menu again
    ASSERT_TRUE(s.WaitFor([&] {
      return s.RowUtf8(15) == "  Select:" + std::string(71, ' ') &&
             s.Cursor() == std::pair(15, 10);
    })) << s.ScreenDump();
    s.Send("d\r");
    ASSERT_TRUE(AtPrompt()) << s.ScreenDump();
    LeaveShell();
  }
}

// A terminal without cursor addressing cannot be drawn again: fg shows the
// row being typed once more, below what the shell wrote, cursor in place.
// (The plain transcript asks on the row below the prompt.)
TEST_F(JobControlTest, OnADumbTerminalFgShowsTheRowBeingTyped) {
  PtySession::Options options;
  options.argv = {"bash", "--norc", "--noprofile", "+o", "history", "-i"};
  options.cwd = dir_;
  options.env = {"PS1=$ ", "HOME=" + dir_, "TERM=dumb"};
  session_ = std::make_unique<PtySession>(options);
  PtySession& s = *session_;
  ASSERT_TRUE(AtPrompt()) << s.ScreenDump();
  s.Send(std::string(BORAL_SETUP_BINARY) + "\r");
  ASSERT_TRUE(s.WaitForOutput("Select:")) << s.ScreenDump();
  s.Send("ab\x1b[D");
  ASSERT_TRUE(s.WaitForOutput("ab\b")) << s.ScreenDump();
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitForScreenText(U"Stopped")) << s.ScreenDump();
  ASSERT_TRUE(AtPrompt()) << s.ScreenDump();
  s.Send("fg\r");
  ASSERT_TRUE(s.WaitFor([&] {
    const auto [row, column] = s.Cursor();
    return row > 20 && s.RowUtf8(row).starts_with("ab ") && column == 2;
  })) << s.ScreenDump();
  s.Send(
      "\x15"
      "d\r");  // Ctrl+U erases the answer
  ASSERT_TRUE(AtPrompt()) << s.ScreenDump();
  LeaveShell();
}

// Without job control nobody would take the terminal back: Ctrl+Z types
// its glyph, as any control key does.
TEST_F(JobControlTest, WithoutJobControlCtrlZTypesItsGlyph) {
  {
    SCOPED_TRACE("a session of its own");
    PtySession& s = Start();
    TypeAndWait("\x1a", 15, 10, U"\u2192");
    s.Send(
        "\x7f"
        "d\r");
    ExpectCleanExit();
  }
  {
    SCOPED_TRACE("a job that found the stop signal ignored");
    PtySession& s = StartShell();
    RunFromShell(std::string("sh -c \"trap '' TSTP; exec ") +
                 BORAL_SETUP_BINARY + "\"");
    TypeAndWait("\x1a", 15, 10, U"\u2192");
    s.Send(
        "\x7f"
        "d\r");
    ASSERT_TRUE(AtPrompt()) << s.ScreenDump();
    LeaveShell();
  }
}

}  // namespace
}  // namespace boral::e2e
