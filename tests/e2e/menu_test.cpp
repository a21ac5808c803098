// The main menu on a real terminal, and the whole program driven through
// redirected standard input and output.
#include <algorithm>
#include <regex>

#include "tests/e2e/program.h"

namespace boral::e2e {
namespace {

// One piece of menu text: where it starts on the screen (1-based row and column), the PC colour
// number each of its non-blank characters must have, and the characters themselves.
struct Text {
  int row;
  int column;
  int colour;
  std::string_view text;
};

// The whole menu in screen order. ExpectMenu checks the terminal against this list and MenuText
// turns the same list into what a redirected run prints, so an edit here changes both expectations
// at once.
constexpr Text kMenu[] = {
    {1, 1, 9, "T"},
    {1, 2, 10, "I"},
    {1, 3, 12, "Q"},
    {1, 5, 14, "B"},
    {1, 6, 9, "O"},
    {1, 7, 10, "R"},
    {1, 8, 12, "A"},
    {1, 9, 14, "L"},
    {1, 11, 9, "F"},
    {1, 12, 10, "E"},
    {1, 13, 12, "N"},
    {1, 14, 14, "N"},
    {1, 15, 9, "O"},
    {1, 18, 15, "1.0"},
    {1, 23, 11, "Configuration And Scoreboard Editor"},
    {3, 1, 15,
     "This will create your Tiq Boral Fenno config file and scoreboard."},
    {4, 1, 15,
     "You MUST run B and C initially to set up the scoreboard files."},
    {7, 1, 12, "A"},
    {7, 3, 15, "Create Configuration File"},
    {9, 1, 12, "B"},
    {9, 3, 15, "Initialize Or Reset Tiq Boral Fenno Scores"},
    {11, 1, 12, "C"},
    {11, 3, 15, "Initialize Or Reset Alltime High Score"},
    {13, 1, 12, "D"},
    {13, 3, 15, "Exit Config And Scoreboard Editor"},
    {15, 3, 15, "Select:"},
};

// Every text cell in its colour on black, and nothing else on the screen
// (on as many rows as the terminal has).
void ExpectMenu(const PtySession& s) {
  // Index 0 is unused so that rows[r] is screen row r, and each row starts as 80 blanks, so any
  // character not listed in kMenu must show as a blank.
  std::vector<std::string> rows(26, std::string(80, ' '));
  for (const Text& t : kMenu) {
    // On a 24-row terminal a piece placed below the last row is neither expected nor looked up,
    // since Cell throws for a row off the screen.
    if (t.row > s.rows()) continue;
    rows[t.row].replace(t.column - 1, t.text.size(), t.text);
    for (std::size_t i = 0; i < t.text.size(); ++i) {
      const int column = t.column + static_cast<int>(i);
      const CellView cell = s.Cell(t.row, column);
      // Blanks inside a piece get no colour check; the whole-row comparison below still requires
      // them to be blank.
      if (t.text[i] == ' ') continue;
      EXPECT_EQ(cell.fg, t.colour) << "(" << t.row << ", " << column << ")";
      EXPECT_EQ(cell.bg, 0) << "(" << t.row << ", " << column << ")";
      EXPECT_FALSE(cell.blink);
    }
  }
  // std::min keeps the loop inside both the terminal and the expectation: at 24 rows, rows 1 to 24
  // are compared, and at 25 rows, rows 1 to 25.
  for (int row = 1; row <= std::min(s.rows(), 25); ++row) {
    EXPECT_EQ(s.RowUtf8(row), rows[row]) << "row " << row;
  }
}

class MenuTest : public ProgramTest {};

TEST_F(MenuTest, DrawsTheMenuAndAsksAtRow15Column10) {
  PtySession& s = Start();
  ExpectMenu(s);
  EXPECT_EQ(s.Cursor(), std::pair(15, 10));
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_EQ(s.CursorShape(), 2) << "an underline while a line is asked";
}

TEST_F(MenuTest, At80x24TheMenuIsWholeWithoutRow25) {
  PtySession::Options options;
  options.rows = 24;
  PtySession& s = StartOn(options);
  ExpectMenu(s);
  EXPECT_EQ(s.Cursor(), std::pair(15, 10));
  EXPECT_EQ(s.ScrolledLines(), 0);
}

// A resize draws the terminal again exactly: 25 rows, 24, and 25 again,
// with an answer being typed throughout.
TEST_F(MenuTest, ResizedFrom25To24To25Rows) {
  PtySession& s = Start();
  // The typed x is echoed where the answer starts, column 10, so after each resize the redrawn
  // answer must leave the cursor at column 11.
  TypeAndWait("x", 15, 10, U"x");
  for (int rows : {24, 25}) {
    s.Resize(rows, 80);
    ASSERT_TRUE(s.WaitFor([&] {
      return s.RowUtf8(1).starts_with("TIQ") &&
             s.RowUtf8(15).starts_with("  Select:x") &&
             s.Cursor() == std::pair(15, 11);
    })) << rows
        << " rows\n"
        << s.ScreenDump();
    // Row 16 and the last row stay blank: the redraw must not leave a second copy of the answer or
    // scroll the menu down.
    EXPECT_EQ(s.RowUtf8(16), std::string(80, ' ')) << rows << " rows";
    EXPECT_EQ(s.RowUtf8(rows), std::string(80, ' ')) << rows << " rows";
  }
  // 0x7f erases the x, so the answer is empty again and MenuShown can see the cursor back at
  // column 10.
  s.Send("\x7f");
  ASSERT_TRUE(MenuShown());
  ExpectMenu(s);
  s.Send("d\r");
  ExpectCleanExit();
}

TEST_F(MenuTest, AnUnknownAnswerRedrawsTheMenuOnlyWhereItChanged) {
  PtySession& s = Start();
  TypeAndWait("x", 15, 10, U"x");
  EXPECT_EQ(s.Cell(15, 10).fg, 12) << "the echo takes the colours last set";
  // The byte count taken before Enter lets the cost of the redraw be measured from here on.
  const std::size_t before = s.Output().size();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor([&] {
    return s.RowUtf8(15) == std::string("  Select:") + std::string(71, ' ');
  })) << s.ScreenDump();
  ASSERT_TRUE(MenuShown());
  ExpectMenu(s);
  EXPECT_LT(s.Output().size() - before, 40u)
      << "only the echo's cell is drawn again";
}

TEST_F(MenuTest, LowerCaseChoiceBShowsItsWarning) {
  PtySession& s = Start();
  // Blanks before and after the b still choose B.
  TypeAndWait("  b \r", 5, 1, U"Caution:");
  EXPECT_EQ(s.Cell(5, 1).fg, 12);
  EXPECT_EQ(s.Cell(5, 10).fg, 15);
}

TEST_F(MenuTest, ChoiceDEndsWithTheMenuLeftAndTheTerminalAsFound) {
  PtySession& s = Start({}, {BORAL_SETUP_BINARY, "--ignored", "arguments"});
  s.Send("d\r");
  ExpectCleanExit();
  // Choice d is echoed on the question's row, and the program leaves the cursor at the start of
  // the next row.
  EXPECT_EQ(s.RowUtf8(15).substr(0, 10), "  Select:d");
  EXPECT_EQ(s.Cursor(), std::pair(16, 1));
  EXPECT_EQ(OtherFiles(dir_, {}), std::vector<std::string>{});
}

// The menu's text as it goes to a redirected standard output: every piece
// written with a line end, since the title's pieces are placed, not flowed.
std::string MenuText() {
  std::string text;
  for (const Text& t : kMenu) {
    std::string piece(t.text);
    // Two pieces go out with one trailing blank each, as the expected redirected bytes require;
    // all other pieces are written exactly as listed.
    if (piece == "1.0") piece = "1.0 ";
    if (piece == "Create Configuration File") piece += ' ';
    text += piece + "\r\n";
  }
  return text;
}

TEST(RedirectedTest, AnswersComeFromStandardInputAndTextGoesToStandardOutput) {
  char pattern[] = "/tmp/boral-redirected-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Two answers in one input: the unknown q brings the menu back, and each answer read is echoed
  // after the menu with its own line end.
  const RedirectedRun run = RunRedirected(dir, "q\r\nd\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, MenuText() + "q\r\n" + MenuText() + "d\r\n");

  // The end of the input before a line is ended is run-time error 62.
  const RedirectedRun cut = RunRedirected(dir, "");
  // The run-time error still ends the process with status 0; only the text reports it.
  EXPECT_EQ(cut.status, 0);
  const std::string expected_start =
      MenuText() + "\r\nInput past end of file in module SETUP    at address ";
  ASSERT_TRUE(cut.output.starts_with(expected_start)) << cut.output;
  EXPECT_EQ(cut.output.substr(expected_start.size()), "0001:0050\r\n")
      << cut.output;
  const std::string command = std::string("rm -rf ") + dir;
  // This test does not use the fixture, so it removes its own temporary directory and ignores the
  // command's result.
  [[maybe_unused]] int ignored = std::system(command.c_str());
}

}  // namespace
}  // namespace boral::e2e
