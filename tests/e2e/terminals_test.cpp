// The program on terminals other than an 80x25 UTF-8 xterm: smaller ones,
// ones slow to answer, locales without UTF-8, terminals without cursor
// addressing.
#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

class TerminalsTest : public ProgramTest {
 protected:
  bool CursorInView() const {
    const auto [row, column] = session_->Cursor();
    return row >= 1 && row <= session_->rows() && column >= 1 &&
           column <= session_->cols();
  }
};

// Every question in sight with the cursor under it; an answer longer than
// the terminal is wide moves the view with the cursor and back.
TEST_F(TerminalsTest, TheFormIsWalkedAt60x20) {
  PtySession::Options options;
  options.rows = 20;
  options.cols = 60;
  PtySession& s = StartOn(options);
  TypeAndWait("a\r", 7, 1, U"Are you sure you want to continue (Y/N)? ");
  EXPECT_EQ(s.Cursor(), std::pair(7, 42));
  TypeAndWait("y\r", 9, 1,
              U"A Enter the full path name to your DORINFO1.DEF file");
  EXPECT_EQ(s.Cursor(), std::pair(10, 3));
  const std::string path = "C:\\" + std::string(66, 'P');  // to column 72
  s.Send(path);
  ASSERT_TRUE(s.WaitFor([&] { return s.Cursor() == std::pair(10, 60); }))
      << s.ScreenDump();
  // Thirteen columns off to the left: the cursor on the last.
  EXPECT_EQ(s.RowUtf8(10), std::string(59, 'P') + " ");
  EXPECT_EQ(s.RowUtf8(9).substr(0, 40),
            "full path name to your DORINFO1.DEF file");
  struct Step {
    std::string_view keys;
    int row;
    std::u32string_view question;
  };
  const Step steps[] = {
      {"\r", 11, U"B Enter the name of your BBS"},
      {"Fenno BBS\r", 13, U"C Enter your first name as shown in your BBS"},
      {"John\r", 15, U"D Enter your last name as shown in your BBS"},
      {"Doe\r", 19, U"E How many turns should your players have"},
  };
  for (const Step& step : steps) {
    TypeAndWait(step.keys, step.row, 1, step.question);
    EXPECT_EQ(s.Cursor(), std::pair(step.row + 1, 3));
    EXPECT_TRUE(CursorInView());
  }
  // The closing lines are on rows 22 and 23: the view follows the
  // hidden cursor down, then the menu takes it back up.
  s.Send("30\r");
  ASSERT_TRUE(s.WaitForScreenText(U"Another Kestrow winner!"))
      << s.ScreenDump();
  EXPECT_TRUE(MenuShown()) << s.ScreenDump();
  EXPECT_EQ(File("BORAL.CFG"), path + "\r\nFenno BBS\r\nJohn\r\nDoe\r\n30\r\n");
  s.Send("d\r");
  ExpectCleanExit();
}

// Usual under sudo, su or a bare ssh: no locale, a UTF-8 terminal. The
// terminal is asked, and typed UTF-8 is read as such.
TEST_F(TerminalsTest, TheCLocaleOnAUtf8TerminalTypesUtf8) {
  PtySession& s = Start({"LANG=C"});
  TypeAndWait("\xc3\xa9", 15, 10, U"\u00e9");
  EXPECT_EQ(s.Cursor(), std::pair(15, 11));
  const int bells = s.bells();
  s.Send("\xe2\x82\xac");  // the euro sign: not in the PC set
  ASSERT_TRUE(s.WaitFor([&] { return s.bells() == bells + 1; }));
  s.Send("e\r");
  ASSERT_TRUE(MenuShown());
  EXPECT_EQ(s.RowUtf8(15).substr(0, 9), "  Select:");
  s.Send("d\r");
  ExpectCleanExit();
}

// The first frame goes out before the terminal has answered anything; a
// key typed meanwhile is kept, and the answers when they come are taken
// for none.
TEST_F(TerminalsTest, ASlowTerminalGetsTheFirstFrameAtOnce) {
  PtySession::Options options;
  options.hold_answers = true;
  options.env = {"LANG=C"};  // the character-set probe is asked too
  PtySession& s = StartOn(options);
  // Asked with the first frame, after its clear, not before it.
  const std::size_t asked = s.Output().find("\x1b[c");
  ASSERT_NE(asked, std::string::npos);
  EXPECT_LT(s.Output().find("\x1b[2J"), asked);
  TypeAndWait("x", 15, 10, U"x");
  s.ReleaseAnswers();
  TypeAndWait("\xc3\xa9", 15, 11, U"\u00e9");
  EXPECT_EQ(s.Cursor(), std::pair(15, 12));
  s.Send("\r");
  ASSERT_TRUE(MenuShown());
  s.Send("d\r");
  ExpectCleanExit();
}

TEST_F(TerminalsTest, ATerminalThatNeverAnswersEndsAllTheSame) {
  PtySession::Options options;
  options.hold_answers = true;
  StartOn(options);
  session_->Send("d\r");
  ExpectCleanExit();
}

// No cursor addressing: the program's text as a transcript, line by line,
// with the keys still read from the terminal.
TEST_F(TerminalsTest, ADumbOrUnnamedTerminalGetsThePlainTranscript) {
  for (const char* term : {"TERM=dumb", "TERM"}) {
    SCOPED_TRACE(term);
    PtySession::Options options;
    options.argv = {BORAL_SETUP_BINARY};
    options.cwd = dir_;
    options.env = {term};
    session_ = std::make_unique<PtySession>(options);
    PtySession& s = *session_;
    ASSERT_TRUE(s.WaitForOutput("Select:\r\n")) << s.Output();
    s.Send("d\r");
    ExpectCleanExit();
    EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << s.Output();
    EXPECT_NE(s.Output().find("Exit Config And Scoreboard Editor\r\n"),
              std::string::npos);
  }
}

// Raw mode echoes nothing: the program shows the typing and each edit
// with characters and backspaces, in the terminal's own set.
TEST_F(TerminalsTest, ADumbTerminalShowsTheTypingAsItIsEdited) {
  struct Case {
    const char* locale;
    std::string_view typed_e_acute;
    std::u32string_view shown_e_acute;
  };
  for (const Case& c : {Case{"LANG=C.UTF-8", "\xc3\xa9", U"\u00e9"},
                        Case{"LANG=C", "\xe9", U"e"}}) {
    SCOPED_TRACE(c.locale);
    PtySession::Options options;
    options.argv = {BORAL_SETUP_BINARY};
    options.cwd = dir_;
    options.env = {"TERM=dumb", c.locale};
    session_ = std::make_unique<PtySession>(options);
    PtySession& s = *session_;
    ASSERT_TRUE(s.WaitForOutput("Select:\r\n")) << s.Output();
    const int row = s.Cursor().first;
    const auto shows = [&](std::u32string_view text, int column) {
      return s.WaitFor([&] {
        return s.RowText(row).starts_with(text) &&
               s.RowText(row).find_first_not_of(U' ', text.size()) ==
                   std::u32string::npos &&
               s.Cursor() == std::pair(row, column);
      }) || (ADD_FAILURE() << s.ScreenDump(), false);
    };
    s.Send("J" + std::string(c.typed_e_acute) + "an");
    ASSERT_TRUE(shows(U"J" + std::u32string(c.shown_e_acute) + U"an", 5));
    s.Send("\x7f");  // Backspace
    ASSERT_TRUE(shows(U"J" + std::u32string(c.shown_e_acute) + U"a", 4));
    s.Send("\x1b[D\x1b[2~x");  // Left, Ins, x
    ASSERT_TRUE(shows(U"J" + std::u32string(c.shown_e_acute) + U"xa", 4));
    s.Send("\x1b[H\x1b[3~");  // Home, Del
    ASSERT_TRUE(shows(std::u32string(c.shown_e_acute) + U"xa", 1));
    s.Send("\x1b[F");  // End
    ASSERT_TRUE(shows(std::u32string(c.shown_e_acute) + U"xa", 4));
    s.Send("\x1b");  // Esc: the line erased
    ASSERT_TRUE(shows(U"", 1));
    s.Send("d\r");
    ExpectCleanExit();
    EXPECT_EQ(s.Output().find('\x1b'), std::string::npos) << s.Output();
    // The answer shows once: typed, not written again at Enter.
    EXPECT_NE(s.Output().find("   \b\b\bd\r\n"), std::string::npos)
        << s.Output();
  }
}

}  // namespace
}  // namespace boral::e2e
