/*
 * Tests the Screen model of a 25-row, 80-column text display, where rows 1 to 24 scroll and row 25
 * stays put. It covers where text lands under the fit rule, wrapping, scrolling, tab stops,
 * control codes, range errors, the attribute byte, ClearScreen and the display cursor. It also
 * covers a TextOutput redirected to a LineWriter, which then gets bytes instead of cells. Cells
 * takes a whole-screen snapshot so a test can compare every byte and attribute before and after an
 * operation. GoTo reaches column 81, the past-the-last-column state that MoveCursor refuses.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/text_output.h"
#include "errors/run_error.h"
#include "tests/support/fakes.h"

namespace boral {

// Readable failure messages; file-local, found by argument lookup.
static void PrintTo(const ScreenPosition& at, std::ostream* out) {
  *out << "(" << at.row << ", " << at.column << ")";
}
static void PrintTo(const Cell& cell, std::ostream* out) {
  *out << "{" << int{cell.byte} << ", attr " << int{cell.attribute} << "}";
}

namespace {

using Snapshot = std::vector<std::vector<Cell>>;

// The snapshot is indexed [row - 1][column - 1]. Two snapshots compare equal only if every byte
// and attribute match.
Snapshot Cells(const Screen& screen) {
  Snapshot cells(kScreenRows);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      cells[row - 1].push_back(screen.At(row, column));
    }
  }
  return cells;
}

using testing::RowText;

// A text whose bytes tell where each one landed.
std::string Letters(int length) {
  // Byte i is 'A' + i % 26, so it tells how far into the text it sits: index 26 is 'A' again,
  // index 27 is 'B'.
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

// Puts the cursor anywhere, column 81 included (by filling the row).
void GoTo(Screen& screen, ScreenPosition where) {
  // MoveCursor raises for column 81. Printing 80 bytes from column 1 leaves the cursor at column
  // 81 of the same row instead, with no wrap until the next byte comes.
  if (where.column == 81) {
    screen.MoveCursor(where.row, 1);
    screen.PrintInline(std::string(80, '#'));
  } else {
    screen.MoveCursor(where.row, where.column);
  }
}

class ScreenTest : public ::testing::Test {
 protected:
  // Every test then starts from a first clear: blanks in attribute 7, the cursor at (1, 1) and
  // hidden.
  void SetUp() override { screen_.ClearScreen(); }

  // Every row gets its own marker byte, row 25 included.
  void FillRows() {
    // Row r gets 'a' + r, so row 1 holds 'b' and row 25 holds 'z'. Eighty bytes fill a row exactly
    // and leave the cursor at column 81, so even row 25 is filled without a scroll.
    for (int row = 1; row <= kScreenRows; ++row) {
      screen_.MoveCursor(row, 1);
      screen_.PrintInline(std::string(80, static_cast<char>('a' + row)));
    }
  }

  Screen screen_;
};

// --- The fit rule and wrapping ---

struct FitCase {
  const char* name;
  ScreenPosition start;
  int length;
  bool print_line;
  ScreenPosition first;  // cell of the text's first byte
  ScreenPosition end;    // cursor afterwards
};

class FitRuleTest : public ScreenTest,
                    public ::testing::WithParamInterface<FitCase> {};

// The window rows are filled with '.' first, so any cell the text did not reach still shows a dot.
TEST_P(FitRuleTest, PlacesTextAndCursor) {
  const FitCase& c = GetParam();
  for (int row = 1; row <= kWindowRows; ++row) {
    screen_.MoveCursor(row, 1);
    screen_.PrintInline(std::string(80, '.'));
  }
  GoTo(screen_, c.start);
  const std::string text = Letters(c.length);
  if (c.print_line) {
    screen_.PrintLine(text);
  } else {
    screen_.PrintInline(text);
  }
  EXPECT_EQ(screen_.CursorPosition(), c.end);
  // The text's cells are checked as one run of linear indexes, so a text that wraps is followed
  // across rows. For start {7, 75} and first {8, 1}, index 560 is row 8, column 1.
  const int first_index = (c.first.row - 1) * 80 + c.first.column - 1;
  for (int i = 0; i < c.length; ++i) {
    const int index = first_index + i;
    EXPECT_EQ(screen_.At(index / 80 + 1, index % 80 + 1).byte, text[i])
        << "byte " << i;
  }
  // When the text moved to the next row, the cell where the cursor stood keeps its dot: the move
  // writes no blanks.
  if (c.length > 0 && !(c.first == c.start) && c.start.column <= 80) {
    EXPECT_EQ(screen_.At(c.start.row, c.start.column).byte, '.')
        << "the row left behind is not blanked";
  }
  EXPECT_EQ(screen_.scrolls(), 0u);
}

// The fit rule moves a text to the next row when it is longer than the cells left and the cursor
// is not at column 1. At {7, 75} only columns 75 to 80 are free, so 10 bytes go to (8, 1) and the
// cursor ends at (8, 11). From {7, 71}, 10 bytes fit exactly and the cursor ends at (7, 81). 100
// bytes from {7, 75} still move first, then fill row 8 and 20 cells of row 9. A line end after an
// exactly filled row ends the line only once.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitRuleTest,
    ::testing::Values(
        FitCase{"FullRowLineEndsOnce", {5, 1}, 80, true, {5, 1}, {6, 1}},
        FitCase{"RowAndOneWraps", {5, 1}, 81, true, {5, 1}, {7, 1}},
        FitCase{"TooLongForRestOfRow", {7, 75}, 10, false, {8, 1}, {8, 11}},
        FitCase{"ExactFitStaysOnRow", {7, 71}, 10, false, {7, 71}, {7, 81}},
        FitCase{"OneCellShort", {7, 72}, 10, false, {8, 1}, {8, 11}},
        FitCase{"ExactFitThenLineEnd", {7, 71}, 10, true, {7, 71}, {8, 1}},
        FitCase{"LongTextMovesThenWraps", {7, 75}, 100, false, {8, 1}, {9, 21}},
        FitCase{"LongTextFromColumnOne", {7, 1}, 170, false, {7, 1}, {9, 11}},
        FitCase{"NoFreeCellsPastLast", {7, 81}, 1, false, {8, 1}, {8, 2}},
        FitCase{"EmptyInlineDoesNothing", {7, 81}, 0, false, {7, 81}, {7, 81}},
        FitCase{"EmptyLineOnlyEndsLine", {7, 40}, 0, true, {7, 40}, {8, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Line ends, scrolling and row 25 ---

struct LineEndCase {
  int row;
  bool scrolls;
};

class LineEndTest : public ScreenTest,
                    public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEndTest, ScrollsOnlyTheTextWindow) {
  const LineEndCase& c = GetParam();
  FillRows();
  screen_.MoveCursor(c.row, 1);
  // After the scroll, row 24 is blanked in the background in effect with foreground 7: 1 * 16 + 7
  // = 23.
  screen_.SetColors(10, 1);  // attribute 26 for text, 23 for blanks
  const Snapshot before = Cells(screen_);
  screen_.PrintLine("ab");

  Snapshot expected = before;
  expected[c.row - 1][0] = {'a', 26};
  expected[c.row - 1][1] = {'b', 26};
  // A scroll moves rows 2 to 24 up one and leaves row 25 as it was.
  if (c.scrolls) {
    for (int row = 1; row <= 23; ++row) expected[row - 1] = expected[row];
    expected[23].assign(80, Cell{' ', 23});
  }
  EXPECT_EQ(Cells(screen_), expected);
  // From row 24 or row 25, the line end scrolls and the cursor lands at (24, 1).
  EXPECT_EQ(screen_.CursorPosition(),
            (ScreenPosition{c.scrolls ? 24 : c.row + 1, 1}));
  EXPECT_EQ(screen_.scrolls(), c.scrolls ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, LineEndTest,
                         ::testing::Values(LineEndCase{5, false},
                                           LineEndCase{23, false},
                                           LineEndCase{24, true},
                                           LineEndCase{25, true}),
                         [](const auto& param_info) {
                           return "Row" + std::to_string(param_info.param.row);
                         });

TEST_F(ScreenTest, WrappingOffRowTwentyFourScrolls) {
  FillRows();
  // Columns 71 to 80 are the row's 10 free cells. The 15 letters move to the next row, which on
  // row 24 is a scroll: row 24's markers go up to row 23 and the text starts at (24, 1).
  screen_.MoveCursor(24, 71);
  screen_.PrintInline(Letters(15));  // longer than the row's 10 free cells
  EXPECT_EQ(RowText(screen_, 23), std::string(80, 'a' + 24));
  EXPECT_EQ(RowText(screen_, 24), Letters(15) + std::string(65, ' '));
  EXPECT_EQ(RowText(screen_, 25), std::string(80, 'a' + 25));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{24, 16}));
}

// --- Tabs ---

struct TabCase {
  ScreenPosition start;
  ScreenPosition end;
};

class TabTest : public ScreenTest,
                public ::testing::WithParamInterface<TabCase> {};

// Tab stops are at columns 9, 17, ... 73, and 81. From column 73 the tab reaches column 81. From
// column 81 the pending wrap takes the cursor to (6, 1) first, and the tab then runs to column 9.
TEST_P(TabTest, WritesBlanksToTheNextStop) {
  const TabCase& c = GetParam();
  for (int row = 5; row <= 6; ++row) {
    screen_.MoveCursor(row, 1);
    screen_.PrintInline(std::string(80, '.'));
  }
  GoTo(screen_, c.start);
  screen_.SetColors(14, 0);
  // The blanks take attribute 14, that is foreground 14 on background 0.
  screen_.PutChar(9, false);
  EXPECT_EQ(screen_.CursorPosition(), c.end);
  // The blanks run from the cell where the first one landed up to the stop.
  const int from = c.start.column == 81 ? 1 : c.start.column;
  for (int column = from; column < c.end.column; ++column) {
    EXPECT_EQ(screen_.At(c.end.row, column), (Cell{' ', 14})) << column;
  }
  // The tab stops at the stop: the cell there keeps its dot.
  if (c.end.column <= 80) {
    EXPECT_EQ(screen_.At(c.end.row, c.end.column).byte, '.');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, TabTest,
    ::testing::Values(TabCase{{5, 1}, {5, 9}}, TabCase{{5, 8}, {5, 9}},
                      TabCase{{5, 9}, {5, 17}}, TabCase{{5, 72}, {5, 73}},
                      TabCase{{5, 73}, {5, 81}}, TabCase{{5, 80}, {5, 81}},
                      TabCase{{5, 81}, {6, 9}}));

// --- Cursor control codes ---

struct MoveCase {
  std::uint8_t code;
  ScreenPosition start;
  ScreenPosition end;
};

class CursorCodeTest : public ScreenTest,
                       public ::testing::WithParamInterface<MoveCase> {};

// The codes used are 7 (bell), 11 (home), 28 (right), 29 (left), 30 (up) and 31 (down). Each one
// moves only the cursor: the snapshot must be unchanged and no scroll counted, and only code 7
// adds a bell.
TEST_P(CursorCodeTest, MovesWithoutWritingOrScrolling) {
  const MoveCase& c = GetParam();
  FillRows();
  GoTo(screen_, c.start);
  const Snapshot before = Cells(screen_);
  const unsigned bells = screen_.bells();
  screen_.PutChar(c.code, false);
  EXPECT_EQ(screen_.CursorPosition(), c.end);
  EXPECT_EQ(Cells(screen_), before);
  EXPECT_EQ(screen_.scrolls(), 0u);
  EXPECT_EQ(screen_.bells(), bells + (c.code == 7 ? 1u : 0u));
}

// Moving right wraps to the next row's first column but never scrolls, so (24, 80) stays put.
// Moving left wraps to column 80 of the row above, except from (1, 1) or anywhere on row 25. From
// column 81, left gives column 80. Up and down stay inside the row the cursor is on when they
// reach row 1, row 24 or row 25.
INSTANTIATE_TEST_SUITE_P(
    Codes, CursorCodeTest,
    ::testing::Values(
        MoveCase{7, {5, 10}, {5, 10}}, MoveCase{7, {5, 81}, {5, 81}},
        MoveCase{11, {5, 10}, {1, 1}}, MoveCase{11, {25, 81}, {1, 1}},
        // right
        MoveCase{28, {5, 10}, {5, 11}}, MoveCase{28, {5, 80}, {6, 1}},
        MoveCase{28, {5, 81}, {6, 1}}, MoveCase{28, {23, 80}, {24, 1}},
        MoveCase{28, {24, 10}, {24, 11}}, MoveCase{28, {24, 80}, {24, 80}},
        MoveCase{28, {24, 81}, {24, 81}}, MoveCase{28, {25, 80}, {25, 80}},
        // left
        MoveCase{29, {5, 10}, {5, 9}}, MoveCase{29, {5, 1}, {4, 80}},
        MoveCase{29, {2, 1}, {1, 80}}, MoveCase{29, {1, 1}, {1, 1}},
        MoveCase{29, {24, 1}, {23, 80}}, MoveCase{29, {25, 1}, {25, 1}},
        MoveCase{29, {25, 10}, {25, 9}}, MoveCase{29, {5, 81}, {5, 80}},
        // up
        MoveCase{30, {5, 10}, {4, 10}}, MoveCase{30, {2, 10}, {1, 10}},
        MoveCase{30, {1, 10}, {1, 10}}, MoveCase{30, {24, 10}, {23, 10}},
        MoveCase{30, {25, 10}, {25, 10}},
        // down
        MoveCase{31, {5, 10}, {6, 10}}, MoveCase{31, {23, 10}, {24, 10}},
        MoveCase{31, {24, 10}, {24, 10}}, MoveCase{31, {25, 10}, {25, 10}}));

struct LineEndCodeCase {
  std::uint8_t code;
  ScreenPosition start;
  ScreenPosition end;
  unsigned scrolls;
};

class LineEndCodeTest : public ScreenTest,
                        public ::testing::WithParamInterface<LineEndCodeCase> {
};

TEST_P(LineEndCodeTest, EndsTheLine) {
  const LineEndCodeCase& c = GetParam();
  FillRows();
  GoTo(screen_, c.start);
  // The row is read before the code acts. When the cursor started on row 24 and the window
  // scrolled, that row is now row 23, hence the row - scrolls below; row 25 does not move.
  const std::string left_row = RowText(screen_, c.start.row);
  screen_.PutChar(c.code, false);
  EXPECT_EQ(screen_.CursorPosition(), c.end);
  EXPECT_EQ(screen_.scrolls(), c.scrolls);
  // Nothing is blanked on the row the cursor leaves.
  EXPECT_EQ(RowText(screen_, c.start.row - (c.start.row == 24 ? c.scrolls : 0)),
            left_row);
}

// 13 and 10 act alike. From row 24 or row 25 they scroll once and land at (24, 1). From column 81
// they end the pending row only once: (5, 81) goes to (6, 1), not (7, 1).
INSTANTIATE_TEST_SUITE_P(
    Codes, LineEndCodeTest,
    ::testing::Values(LineEndCodeCase{13, {5, 10}, {6, 1}, 0},
                      LineEndCodeCase{10, {5, 10}, {6, 1}, 0},
                      LineEndCodeCase{13, {5, 81}, {6, 1}, 0},
                      LineEndCodeCase{10, {23, 81}, {24, 1}, 0},
                      LineEndCodeCase{13, {24, 10}, {24, 1}, 1},
                      LineEndCodeCase{10, {24, 81}, {24, 1}, 1},
                      LineEndCodeCase{13, {25, 10}, {24, 1}, 1}));

TEST_F(ScreenTest, FormFeedClearsLikeClearScreen) {
  FillRows();
  screen_.MoveCursor(7, 7);
  screen_.SetColors(12, 0);
  const unsigned clears = screen_.clears();
  screen_.PutChar(12, false);
  // The clear uses colours 12 on 0, yet every blank has attribute 7: a blank keeps the background,
  // and its foreground is 7.
  EXPECT_EQ(Cells(screen_), Snapshot(25, std::vector<Cell>(80, Cell{' ', 7})));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{1, 1}));
  EXPECT_EQ(screen_.clears(), clears + 1);
}

// With the glyph flag off, exactly these bytes act; every other one is shown.
constexpr std::uint8_t kControlCodes[] = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};

// Linear search over the ten codes listed in kControlCodes.
bool IsControlCode(int byte) {
  for (std::uint8_t code : kControlCodes) {
    if (code == byte) return true;
  }
  return false;
}

// Byte 13 is skipped in both passes because it ends the line even as a glyph. Without the glyph
// flag, 246 bytes are shown; with it, 255. Either way they fit in four rows, so there is no
// scroll. With 255 shown the cursor ends at (4, 16). The bell count stays 0 because a 7 shown as a
// glyph does not ring.
TEST_F(ScreenTest, EveryOtherByteIsShownAsItsGlyph) {
  for (bool as_glyph : {false, true}) {
    screen_.ClearScreen();
    int shown = 0;
    for (int byte = 0; byte <= 255; ++byte) {
      if (byte == 13 || (!as_glyph && IsControlCode(byte))) continue;
      const int index = shown++;
      screen_.PutChar(static_cast<std::uint8_t>(byte), as_glyph);
      ASSERT_EQ(screen_.At(index / 80 + 1, index % 80 + 1).byte, byte)
          << "as_glyph " << as_glyph;
    }
    const int end = shown;
    EXPECT_EQ(screen_.CursorPosition(),
              (ScreenPosition{end / 80 + 1, end % 80 + 1}))
        << "backspace and delete neither back up nor delete";
    EXPECT_EQ(screen_.bells(), 0u);
  }
}

// The line end writes nothing: the cell the cursor left stays blank and holds no glyph of 13.
TEST_F(ScreenTest, CarriageReturnEndsTheLineEvenAsGlyph) {
  screen_.MoveCursor(5, 10);
  screen_.PutChar(13, true);
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{6, 1}));
  EXPECT_EQ(screen_.At(5, 10).byte, ' ');
}

// --- Text and single bytes ---

// A text put with PrintInline lands exactly as its bytes put one at a time
// after the fit rule: cells, cursor, display cursor, scrolls, bells and the
// printer's bytes, whatever control codes, wraps and scrolls it holds.
struct SameAsBytesCase {
  const char* name;
  ScreenPosition start;
  std::string text;
};

class TextAsBytesTest : public ::testing::TestWithParam<SameAsBytesCase> {};

// Both screens are set up alike, once for each pairing of a shown cursor and printer echo, so the
// display cursor and the printer bytes are compared too.
TEST_P(TextAsBytesTest, LandsAsItsBytesOneByOne) {
  const SameAsBytesCase& c = GetParam();
  for (const bool shown : {false, true}) {
    for (const bool echo : {false, true}) {
      Screen text, bytes;
      for (Screen* screen : {&text, &bytes}) {
        screen->ClearScreen();
        for (int row = 1; row <= kScreenRows; ++row) {
          screen->MoveCursor(row, 1);
          screen->PrintInline(std::string(80, static_cast<char>('a' + row)));
        }
        screen->SetColors(14, 1);
        GoTo(*screen, c.start);
        if (shown) screen->SetCursorShape(CursorShape::kUnderline);
        screen->set_printer_echo(echo);
      }
      text.PrintInline(c.text);
      // Where the fit rule would move the whole text to the next row, the byte-by-byte screen gets
      // that line end by hand as a 13 before its bytes.
      if (StartsOnNextRow(bytes.CursorPosition().column, c.text.size())) {
        bytes.PutChar('\r', false);
      }
      for (const char byte : c.text) {
        bytes.PutChar(static_cast<std::uint8_t>(byte), false);
      }
      const std::string where =
          std::string(c.name) + (shown ? " shown" : "") + (echo ? " echo" : "");
      EXPECT_EQ(Cells(text), Cells(bytes)) << where;
      EXPECT_EQ(text.CursorPosition(), bytes.CursorPosition()) << where;
      EXPECT_EQ(text.display_cursor(), bytes.display_cursor()) << where;
      EXPECT_EQ(text.scrolls(), bytes.scrolls()) << where;
      EXPECT_EQ(text.bells(), bytes.bells()) << where;
      EXPECT_EQ(text.clears(), bytes.clears()) << where;
      EXPECT_EQ(text.TakePrinterBytes(), bytes.TakePrinterBytes()) << where;
    }
  }
}

// These cases cover several situations. "rows on from row 23" scrolls several times. "on the key
// row" fits columns 75 to 80 exactly. "codes among glyphs" has 14 bytes for 3 free cells, so it
// starts on the next row. "line ends at row 24" scrolls on each line end.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextAsBytesTest,
    ::testing::Values(
        SameAsBytesCase{"word", {5, 10}, "word"},
        SameAsBytesCase{"to the last column", {5, 71}, "0123456789"},
        SameAsBytesCase{"past the last column", {5, 81}, "xy"},
        SameAsBytesCase{"a whole row", {5, 1}, Letters(80)},
        SameAsBytesCase{"rows on from row 23", {23, 1}, Letters(250)},
        SameAsBytesCase{"on the key row", {25, 75}, "abcdef"},
        SameAsBytesCase{"codes among glyphs",
                        {5, 78},
                        "ab\tc\rd\ne\a\x1c\x1d\x1e\x1f\x0bf"},
        SameAsBytesCase{"form feed",
                        {5, 5},
                        "ab\x0c"
                        "cd"},
        SameAsBytesCase{"other low and high bytes",
                        {24, 75},
                        std::string("\x00\x01\x08\x1b\x7f\xb0\xff", 7) + "z"},
        SameAsBytesCase{"line ends at row 24", {24, 79}, "ab\rcd\r\ref"}),
    [](const ::testing::TestParamInfo<SameAsBytesCase>& param) {
      // Test names may hold only letters, digits and underscores, so the blanks of the case name
      // are dropped.
      std::string name;
      for (const char c : std::string(param.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

// --- Past the last column ---

TEST_F(ScreenTest, PastLastColumnWaitsForTheNextByte) {
  // Filling the row leaves the wrap pending: row 6 is untouched until the next byte, which goes to
  // (6, 1).
  screen_.MoveCursor(5, 1);
  screen_.PrintInline(Letters(80));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{5, 81}));
  EXPECT_EQ(screen_.At(6, 1).byte, ' ');
  screen_.PutChar('x', false);
  EXPECT_EQ(screen_.At(6, 1).byte, 'x');
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{6, 2}));
}

TEST_F(ScreenTest, PastLastColumnOfRowTwentyFiveScrollsOnTheNextByte) {
  screen_.MoveCursor(25, 1);
  screen_.PrintInline(Letters(80));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{25, 81}));
  // The pending wrap off row 25 scrolls the window, not row 25. Row 25 keeps its letters, and the
  // byte lands at (24, 1).
  screen_.PutChar('x', false);
  EXPECT_EQ(RowText(screen_, 25), Letters(80));
  EXPECT_EQ(RowText(screen_, 24, 1, 2), "x ");
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{24, 2}));
}

// Both MoveCursor and ClearScreen drop the pending wrap instead of carrying it out.
TEST_F(ScreenTest, MoveCursorAndClearScreenLeavePastLastColumn) {
  GoTo(screen_, {5, 81});
  screen_.MoveCursor(5, 80);
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{5, 80}));
  GoTo(screen_, {5, 81});
  screen_.ClearScreen();
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{1, 1}));
}

// --- Range errors ---

struct MoveCursorCase {
  int row;
  int column;
  bool key_row_on;
  bool accepted;
};

class MoveCursorRangeTest
    : public ScreenTest,
      public ::testing::WithParamInterface<MoveCursorCase> {};

// With the key row on, row 25 is refused. Column 81, zero, negative and oversized values are
// refused either way. A refusal raises illegal function call and leaves the cursor at (3, 4) and
// every cell as they were.
TEST_P(MoveCursorRangeTest, AcceptsOrRaisesFiveWithNothingChanged) {
  const MoveCursorCase& c = GetParam();
  if (c.key_row_on) screen_.ToggleKeyRow();
  ASSERT_EQ(screen_.key_row_on(), c.key_row_on);
  screen_.MoveCursor(3, 4);
  const Snapshot before = Cells(screen_);
  if (c.accepted) {
    screen_.MoveCursor(c.row, c.column);
    EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{c.row, c.column}));
    return;
  }
  try {
    screen_.MoveCursor(c.row, c.column);
    ADD_FAILURE() << "no RunError";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), ErrorNumber::kIllegalFunctionCall);
  }
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{3, 4}));
  EXPECT_EQ(Cells(screen_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveCursorRangeTest,
    ::testing::Values(
        MoveCursorCase{1, 1, false, true}, MoveCursorCase{24, 80, false, true},
        MoveCursorCase{25, 1, false, true}, MoveCursorCase{25, 80, false, true},
        MoveCursorCase{24, 80, true, true}, MoveCursorCase{25, 1, true, false},
        MoveCursorCase{0, 5, false, false}, MoveCursorCase{26, 5, false, false},
        MoveCursorCase{5, 0, false, false}, MoveCursorCase{5, 81, false, false},
        MoveCursorCase{-1, 5, false, false},
        MoveCursorCase{5, -1, false, false},
        MoveCursorCase{32767, 32767, false, false}));

// Row 25 is outside the scrolling window, so text that fits there causes no scroll.
TEST_F(ScreenTest, TextOnRowTwentyFiveStaysThere) {
  screen_.MoveCursor(25, 1);
  screen_.PrintInline("key row text");
  EXPECT_EQ(RowText(screen_, 25, 1, 12), "key row text");
  EXPECT_EQ(screen_.scrolls(), 0u);
}

struct SetColorsCase {
  int foreground;
  int background;
  bool accepted;
  std::uint8_t attribute;
};

class SetColorsTest : public ScreenTest,
                      public ::testing::WithParamInterface<SetColorsCase> {};

// The attribute is blink * 128 + (background % 8) * 16 + foreground % 16, where blink is set by a
// foreground of 16 to 31. For example, 20 on 3 gives 128 + 48 + 4 = 180 = 0xB4, and 31 on 15 gives
// 128 + 112 + 15 = 255. A refused pair leaves the colours 10 on 1, attribute 26.
TEST_P(SetColorsTest, AppliesTheAttributeRuleOrRaisesFive) {
  const SetColorsCase& c = GetParam();
  screen_.SetColors(10, 1);
  screen_.MoveCursor(5, 1);
  screen_.PrintInline("a");
  try {
    screen_.SetColors(c.foreground, c.background);
    EXPECT_TRUE(c.accepted) << "no RunError";
  } catch (const RunError& error) {
    EXPECT_FALSE(c.accepted);
    EXPECT_EQ(error.number(), ErrorNumber::kIllegalFunctionCall);
  }
  const int foreground = c.accepted ? c.foreground : 10;
  const int background = c.accepted ? c.background : 1;
  const std::uint8_t attribute = c.accepted ? c.attribute : 26;
  EXPECT_EQ(screen_.foreground(), foreground);
  EXPECT_EQ(screen_.background(), background);
  EXPECT_EQ(screen_.attribute(), attribute);
  screen_.PrintInline("b");
  // A colour change affects only cells written afterwards.
  EXPECT_EQ(screen_.At(5, 1), (Cell{'a', 26})) << "old cells keep colours";
  EXPECT_EQ(screen_.At(5, 2), (Cell{'b', attribute}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetColorsTest,
    ::testing::Values(
        SetColorsCase{7, 0, true, 7}, SetColorsCase{12, 0, true, 12},
        SetColorsCase{0, 0, true, 0}, SetColorsCase{0, 7, true, 0x70},
        SetColorsCase{15, 8, true, 15},     // 8 enters as 0
        SetColorsCase{9, 15, true, 0x79},   // 15 enters as 7
        SetColorsCase{16, 0, true, 0x80},   // 0, blinking
        SetColorsCase{20, 3, true, 0xB4},   // 4 on 3, blinking
        SetColorsCase{31, 15, true, 0xFF},  // 15 on 7, blinking
        SetColorsCase{32, 0, false, 0}, SetColorsCase{0, 16, false, 0},
        SetColorsCase{-1, 0, false, 0}, SetColorsCase{0, -1, false, 0},
        SetColorsCase{-32768, 32767, false, 0}));

// --- ClearScreen and the display cursor ---

TEST(ScreenStartTest, FirstClearScreenBlanksInSevenOnZero) {
  Screen screen;
  screen.ClearScreen();
  EXPECT_EQ(Cells(screen), Snapshot(25, std::vector<Cell>(80, Cell{' ', 7})));
  EXPECT_EQ(screen.CursorPosition(), (ScreenPosition{1, 1}));
  EXPECT_EQ(screen.cursor_shape(), CursorShape::kHidden);
}

// A cursor found on row 25 at takeover is reported on row 24. The scroll that puts it there
// happens once, at the first write, and later writes do not repeat it.
TEST(ScreenStartTest, CursorFoundOnRowTwentyFiveScrollsOnceAtFirstUse) {
  Screen screen;
  screen.TakeOver({25, 10});
  EXPECT_EQ(screen.CursorPosition(), (ScreenPosition{24, 10}));
  EXPECT_EQ(screen.scrolls(), 0u) << "nothing changes before the first use";
  screen.PrintInline("x");
  EXPECT_EQ(screen.scrolls(), 1u);
  EXPECT_EQ(screen.At(24, 10).byte, 'x');
  screen.PrintInline("y");
  EXPECT_EQ(screen.scrolls(), 1u);
}

// A blank shows only its background and blink: every blank of a clear has
// the same foreground, so that rows of them compare equal.
TEST_F(ScreenTest, ClearScreenBlanksAllRowsInCurrentBackground) {
  FillRows();
  screen_.SetColors(28, 1);  // blinking light red on blue: 156
  screen_.MoveCursor(9, 9);
  screen_.SetCursorShape(CursorShape::kUnderline);
  // The clear also hides the cursor and brings the display cursor to (1, 1), as checked below.
  screen_.ClearScreen();
  EXPECT_EQ(Cells(screen_),
            Snapshot(25, std::vector<Cell>(80, Cell{' ', 128 + 16 + 7})));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{1, 1}));
  EXPECT_EQ(screen_.display_cursor(), (ScreenPosition{1, 1}));
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::kHidden);
}

// While the cursor is hidden, the display cursor stays where it was last set, even as text moves
// the real cursor. PlaceCursor sets it directly, and showing a shape moves it to the real cursor,
// (9, 10) after the 'x'.
TEST_F(ScreenTest, DisplayCursorStaysWhileHiddenTextIsWritten) {
  screen_.MoveCursor(5, 1);
  screen_.PrintLine("some text");
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{6, 1}));
  EXPECT_EQ(screen_.display_cursor(), (ScreenPosition{5, 1}));

  screen_.PlaceCursor({9, 9});
  EXPECT_EQ(screen_.display_cursor(), (ScreenPosition{9, 9}));
  screen_.PutChar('x', true);
  EXPECT_EQ(screen_.display_cursor(), (ScreenPosition{9, 9}));

  screen_.SetCursorShape(CursorShape::kHalfBlock);
  EXPECT_EQ(screen_.display_cursor(), (ScreenPosition{9, 10}));
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::kHalfBlock);
  screen_.PutChar('y', true);  // a shown cursor follows the text
  EXPECT_EQ(screen_.display_cursor(), (ScreenPosition{9, 11}));
}

// --- Standard output redirected ---

class RedirectedScreenTest : public ScreenTest {
 protected:
  // ScreenTest::SetUp clears the screen before the redirect, so that clear counts as the single
  // clear checked below.
  void SetUp() override {
    ScreenTest::SetUp();
    text_.Redirect(&writer_);
  }
  std::string out_;
  std::vector<std::string> writes_;
  // The writer keeps both the joined bytes and each write on its own, so a test can check the
  // content and how many writes carried it.
  LineWriter writer_{[this](std::string_view bytes) {
    out_ += bytes;
    writes_.emplace_back(bytes);
  }};
  // Members are built in declaration order, so screen_ from the base class exists before text_
  // binds to it.
  TextOutput text_{screen_};
};

TEST_F(RedirectedScreenTest, BytesGoToTheWriterNotTheCells) {
  screen_.MoveCursor(5, 5);
  screen_.SetColors(14, 0);
  const Snapshot before = Cells(screen_);
  text_.PrintLine("abc");
  text_.PrintInline(
      std::string("\x07\x08\x09\x0b\x0c\x1c\x1d\x1e\x1f\x7f\x00", 11));
  text_.PutChar(10);
  text_.PutChar(13);
  writer_.Flush();
  // Bytes pass unchanged except line ends: PrintLine's end, 10 and 13 each go out as CR LF. That
  // makes 5 + 11 + 4 = 20 bytes, with the length given because the text holds a NUL.
  EXPECT_EQ(out_, std::string("abc\r\n\x07\x08\x09\x0b\x0c\x1c\x1d\x1e\x1f\x7f"
                              "\x00\r\n\r\n",
                              20));
  EXPECT_EQ(Cells(screen_), before);
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{5, 5}));
  EXPECT_EQ(screen_.clears(), 1u);
}

// The transcript is held until the program waits (the console flushes it
// then) and goes out in one write; a transcript that grows without a wait
// goes out as it passes the limit, at a line end.
TEST_F(RedirectedScreenTest, HeldUntilAFlushThenOneWrite) {
  text_.PrintLine("first");
  text_.PrintInline("sec");
  text_.PrintInline("ond");
  text_.PutChar('\n');
  text_.PrintInline("prompt? ");
  EXPECT_EQ(writes_, std::vector<std::string>{});
  writer_.Flush();
  // A second Flush with nothing held must not produce an empty write.
  writer_.Flush();  // nothing left: no empty write
  EXPECT_EQ(writes_, (std::vector<std::string>{"first\r\nsecond\r\nprompt? "}));
  writes_.clear();
  const std::string line(70, 'x');
  std::size_t held = 0;
  // Each line holds 72 bytes with its CR LF. The loop stops while the held text is still below
  // kHeldAtMost, and the next PrintLine pushes past it, so the whole held text goes out in one
  // write ending at that line.
  while (held + line.size() + 2 < LineWriter::kHeldAtMost) {
    text_.PrintLine(line);
    held += line.size() + 2;
  }
  EXPECT_EQ(writes_, std::vector<std::string>{});
  text_.PrintLine(line);
  ASSERT_EQ(writes_.size(), 1u);
  EXPECT_EQ(writes_[0].size(), held + line.size() + 2);
}

// Clearing, colours and moves act on the cells even while redirected, and send nothing to the
// writer.
TEST_F(RedirectedScreenTest, ScreenOperationsStillActOnTheDisplay) {
  screen_.SetColors(12, 0);
  screen_.ClearScreen();
  screen_.MoveCursor(7, 3);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(screen_.At(25, 80), (Cell{' ', 7}));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{7, 3}));
}

TEST_F(RedirectedScreenTest, TheEchoIsStillDrawn) {
  screen_.MoveCursor(5, 5);
  text_.Echo('x');
  text_.Echo(7);
  writer_.Flush();
  EXPECT_EQ(out_, "");
  // The echo draws on the screen even while redirected. Byte 7 is stored as its glyph and advances
  // the cursor to column 7.
  EXPECT_EQ(RowText(screen_, 5, 5, 6), "x\x07");
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{5, 7}));
}

// The fit rule counts the writer's own column, not the screen's. The text moves to a new line (CR
// LF first) when it would pass column 80 and the column is not 1.
struct SinkFitCase {
  std::string before;   // printed first, from the sink's column 1
  std::string printed;  // what the sink got for it
  int length;           // then a text of this many bytes
  bool line_end_first;
};

class SinkFitTest : public RedirectedScreenTest,
                    public ::testing::WithParamInterface<SinkFitCase> {};

TEST_P(SinkFitTest, CountsTheWritersOwnColumn) {
  const SinkFitCase& c = GetParam();
  screen_.MoveCursor(20, 70);  // the screen's column must not matter
  text_.PrintInline(c.before);
  const std::string text = Letters(c.length);
  text_.PrintInline(text);
  writer_.Flush();
  EXPECT_EQ(out_, c.printed + (c.line_end_first ? "\r\n" : "") + text);
}

// For example, 75 dots leave 5 free columns, so 5 letters fit and 6 do not. A tab from column 1
// reaches 9, leaving 72 columns; after 8 letters a tab reaches 17, leaving 64. CR, LF, 11 and 12
// bring the column back to 1, while 28 moves it to 2, so 80 letters no longer fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, SinkFitTest,
    ::testing::Values(
        SinkFitCase{"", "", 80, false},
        SinkFitCase{std::string(75, '.'), std::string(75, '.'), 5, false},
        SinkFitCase{std::string(75, '.'), std::string(75, '.'), 6, true},
        SinkFitCase{std::string(100, '.'), std::string(100, '.'), 1, true},
        SinkFitCase{"\t", "\t", 72, false}, SinkFitCase{"\t", "\t", 73, true},
        SinkFitCase{"abcdefgh\t", "abcdefgh\t", 64, false},
        SinkFitCase{"abcdefgh\t", "abcdefgh\t", 65, true},
        SinkFitCase{"abc\r", "abc\r\n", 80, false},
        SinkFitCase{"abc\n", "abc\r\n", 80, false},
        SinkFitCase{"abc\x0b", "abc\x0b", 80, false},
        SinkFitCase{"abc\x0c", "abc\x0c", 80, false},
        SinkFitCase{"\x07", "\x07", 79, false},
        SinkFitCase{"\x1c", "\x1c", 80, true}));

}  // namespace
}  // namespace boral
