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

}  // namespace
}  // namespace boral::e2e
