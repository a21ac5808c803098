/*
 * Tests the console's line input: ParseAnswer and UpperCase as pure functions, then LineInput's
 * InputAnswer and EditLine on a Screen. Each fixture builds the screen, a TextOutput drawing onto
 * it and a ScriptedKeys feeding keystrokes. ScriptedKeys records every wait for a key with the
 * cursor position and shape at that moment. Tests script keys with pauses between groups, call the
 * input, then check cells, cursor, waits, bells and scrolls. The redirected cases put a LineWriter
 * behind TextOutput that collects the written bytes in a string.
 */
#include "console/line_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/keystroke.h"
#include "console/screen.h"
#include "errors/run_error.h"
#include "tests/support/fakes.h"

namespace boral {

// Readable failure messages; file-local, found by argument lookup.
static void PrintTo(const ScreenPosition& at, std::ostream* out) {
  *out << "(" << at.row << ", " << at.column << ")";
}

namespace {

// Carriage return ends a line; the redirected-input cases end their bytes with "\r" for the same
// reason.
constexpr Keystroke kEnter = CharKey(13);

using testing::RowText;
using testing::ScriptedKeys;

// The bytes shown from a cell on, wrapping at column 80.
std::string EchoAt(const Screen& screen, ScreenPosition start,
                   std::size_t length) {
  std::string text;
  // Zero-based linear cell index. For example, {2, 1} gives 80, and 80 more bytes reach index 160,
  // which is row 3, column 1.
  int index = (start.row - 1) * kScreenColumns + start.column - 1;
  for (std::size_t i = 0; i < length; ++i, ++index) {
    text += static_cast<char>(
        screen.At(index / kScreenColumns + 1, index % kScreenColumns + 1).byte);
  }
  return text;
}

// Gives a, b, …, z and then starts over, so Letters(30) ends in "abcd". It is used where only the
// length matters.
std::string Letters(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

// 39 bytes; with "? " the prompt is 41, so the echo starts at column 42 when asked from column 1.
constexpr std::string_view kConfirm = "Are you sure you want to continue (Y/N)";

// --- ParseAnswer ---

struct ParseCase {
  std::string line;
  // The other values are the exact answer kept.
  std::optional<std::string> answer;  // nullopt: "Redo from start"
};

class ParseAnswerTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAnswerTest, GivesOneAnswerOrRefuses) {
  EXPECT_EQ(ParseAnswer(GetParam().line), GetParam().answer)
      << "line [" << GetParam().line << "]";
}

// By these cases, only spaces are trimmed and control bytes are kept. An unquoted comma refuses
// the line, as does anything after a closing quote. A quote opens only at the start, and an
// unclosed one runs to the end. 255 bytes are accepted.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseAnswerTest,
    ::testing::Values(
        ParseCase{"", ""}, ParseCase{"    ", ""}, ParseCase{"b", "b"},
        ParseCase{"  y  ", "y"}, ParseCase{"John  Smith  ", "John  Smith"},
        ParseCase{"Ab cD", "Ab cD"}, ParseCase{"Smith, John", std::nullopt},
        ParseCase{",", std::nullopt}, ParseCase{"a,", std::nullopt},
        ParseCase{"  ,a", std::nullopt}, ParseCase{"x   ,", std::nullopt},
        ParseCase{"\"\"", ""}, ParseCase{"\"a, b\"", "a, b"},
        ParseCase{"\"  a  \"", "  a  "}, ParseCase{"  \"x\"   ", "x"},
        ParseCase{"\"y \"", "y "}, ParseCase{"\"x\"y", std::nullopt},
        ParseCase{"\"x\",", std::nullopt}, ParseCase{"\"x\"  y", std::nullopt},
        ParseCase{"\"a\"\"b\"", std::nullopt},
        ParseCase{"\"abc, def", "abc, def"}, ParseCase{"\"", ""},
        ParseCase{"   \"", ""}, ParseCase{"ab\"c", "ab\"c"},
        ParseCase{"ab\"c,d\"", std::nullopt},
        ParseCase{"x\"a, b\"", std::nullopt},
        ParseCase{std::string("a\x01 \x7f\xff ", 6),
                  std::string("a\x01 \x7f\xff", 5)},
        ParseCase{std::string("\x01 a", 3), std::string("\x01 a", 3)},
        ParseCase{std::string(255, 'q'), std::string(255, 'q')}));

// --- UpperCase ---

TEST(UpperCaseTest, ChangesOnlyLowerCaseLetters) {
  std::string every_byte;
  std::string expected;
  // Every byte 0..255, where only 'a'..'z' move down by 32.
  for (int byte = 0; byte <= 255; ++byte) {
    every_byte += static_cast<char>(byte);
    expected +=
        static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 32 : byte);
  }
  const std::string argument = every_byte;
  EXPECT_EQ(UpperCase(argument), expected);
  EXPECT_EQ(argument, every_byte);
  EXPECT_EQ(UpperCase(""), "");
  EXPECT_EQ(UpperCase("y"), "Y");
  // "a " gives "A ": UpperCase does not trim.
  EXPECT_NE(UpperCase("a "), "A");
}

// --- InputAnswer on the screen ---

class LineInputTest : public ::testing::Test {
 protected:
  // Starts from a blank screen, so RowText comparisons against spaces hold.
  LineInputTest() { screen_.ClearScreen(); }

  // Declared first because text_ and keys_ are built on it, and members are initialised in
  // declaration order.
  Screen screen_;
  TextOutput text_{screen_};
  ScriptedKeys keys_{screen_};
  LineInput input_{text_, keys_, true};
};

// The pause before Enter makes the echo of "b" appear before the second wait. That is why waits[1]
// finds the cursor at column 11. An empty prompt draws nothing in columns 1–9.
TEST_F(LineInputTest, MenuAnswerEchoesInTheCurrentColours) {
  screen_.MoveCursor(15, 10);
  screen_.SetColors(12, 0);
  keys_.Type("b").Pause().Press(kEnter);
  EXPECT_EQ(input_.InputAnswer("", false), "b");
  EXPECT_EQ(screen_.At(15, 10), (Cell{'b', 12}));
  EXPECT_EQ(RowText(screen_, 15, 1, 9), std::string(9, ' '));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{16, 1}));
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::kHidden);
  ASSERT_EQ(keys_.waits().size(), 2u);
  EXPECT_EQ(keys_.waits()[0].cursor, (ScreenPosition{15, 10}));
  EXPECT_EQ(keys_.waits()[0].shape, CursorShape::kUnderline);
  EXPECT_EQ(keys_.waits()[1].cursor, (ScreenPosition{15, 11}));
}

// Both the prompt and the echo use the colours current at the call (14), over all 42 columns.
TEST_F(LineInputTest, ConfirmationPromptInItsColoursThenEcho) {
  screen_.MoveCursor(7, 1);
  screen_.SetColors(14, 0);
  keys_.Type("y").Press(kEnter);
  EXPECT_EQ(input_.InputAnswer(kConfirm, true), "y");
  EXPECT_EQ(RowText(screen_, 7, 1, 42), std::string(kConfirm) + "? y");
  for (int column = 1; column <= 42; ++column) {
    EXPECT_EQ(screen_.At(7, column).attribute, 14) << column;
  }
  EXPECT_EQ(keys_.waits()[0].cursor, (ScreenPosition{7, 42}));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{8, 1}));
}

// 30 letters from column 60 fill columns 60–80 on row 5 (21 bytes) and 9 on row 6, so typing
// starts at 6,10.
TEST_F(LineInputTest, PromptWrapsWithoutALineEndFirst) {
  screen_.MoveCursor(5, 60);
  keys_.Press(kEnter);
  EXPECT_EQ(input_.InputAnswer(Letters(30), false), "");
  EXPECT_EQ(RowText(screen_, 5, 60, 80) + RowText(screen_, 6, 1, 9),
            Letters(30));
  EXPECT_EQ(keys_.waits()[0].cursor, (ScreenPosition{6, 10}));
}

// 38 letters from column 41 end at column 78, and "? " fills 79–80. The echo starts at 6,1, and
// Enter writes a blank over the first 'x' there.
TEST_F(LineInputTest, PromptEndingInColumnEightyStartsEchoOnNextRow) {
  screen_.MoveCursor(6, 1);
  screen_.PrintInline("xx");
  screen_.MoveCursor(5, 41);
  keys_.Press(kEnter);
  EXPECT_EQ(input_.InputAnswer(Letters(38), true), "");
  EXPECT_EQ(RowText(screen_, 5, 79, 80), "? ");
  EXPECT_EQ(RowText(screen_, 6, 1, 2), " x") << "one blank at column 1";
  EXPECT_EQ(keys_.waits()[0].cursor, (ScreenPosition{6, 1}));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{7, 1}));
}

// --- Redo from start ---

struct RedoCase {
  const char* name;
  ScreenPosition start;
  std::string_view prompt;
  bool question_mark;
};

class RedoTest : public LineInputTest,
                 public ::testing::WithParamInterface<RedoCase> {};

// The refused line leaves the row below untouched. "Redo from start" goes two rows lower in the
// current colours, and the prompt is asked again on the row after it.
TEST_P(RedoTest, RefusedLineAsksAgainTwoRowsLower) {
  const RedoCase& c = GetParam();
  const int row = c.start.row;
  screen_.MoveCursor(row + 1, 1);
  screen_.PrintInline("untouched");
  screen_.MoveCursor(row, c.start.column);
  screen_.SetColors(10, 0);
  keys_.Type("y,n").Press(kEnter).Pause().Type("n").Press(kEnter);
  EXPECT_EQ(input_.InputAnswer(c.prompt, c.question_mark), "n");

  const std::string asked =
      std::string(c.prompt) + (c.question_mark ? "? " : "");
  // Menu: 10 + 0 = 10; Confirmation: 1 + 41 = 42.
  const int echo = c.start.column + static_cast<int>(asked.size());
  EXPECT_EQ(RowText(screen_, row, echo, echo + 3), "y,n ");
  EXPECT_EQ(RowText(screen_, row + 1, 1, 10), "untouched ");
  EXPECT_EQ(RowText(screen_, row + 2, 1, 16), "Redo from start ");
  EXPECT_EQ(screen_.At(row + 2, 1).attribute, 10);
  EXPECT_EQ(RowText(screen_, row + 3, 1, static_cast<int>(asked.size()) + 2),
            asked + "n ");
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{row + 4, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Callers, RedoTest,
    ::testing::Values(RedoCase{"Menu", {15, 10}, "", false},
                      RedoCase{"Confirmation", {7, 1}, kConfirm, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Rows 1–24 scroll and row 25 stays. Enter on row 23 moves to 24, then each further line end
// scrolls. That lifts "a,b" from row 23 to row 20 and leaves the re-asked answer on row 23.
TEST_F(LineInputTest, RedoAtTheBottomScrollsEverythingUp) {
  screen_.MoveCursor(25, 1);
  screen_.PrintInline("row 25");
  screen_.MoveCursor(23, 10);
  keys_.Type("a,b").Press(kEnter).Pause().Type("c").Press(kEnter);
  EXPECT_EQ(input_.InputAnswer("", false), "c");
  EXPECT_EQ(RowText(screen_, 20, 10, 12), "a,b");
  EXPECT_EQ(RowText(screen_, 21), std::string(80, ' '));
  EXPECT_EQ(RowText(screen_, 22, 1, 15), "Redo from start");
  EXPECT_EQ(RowText(screen_, 23, 1, 2), "c ");
  EXPECT_EQ(RowText(screen_, 24), std::string(80, ' '));
  EXPECT_EQ(RowText(screen_, 25, 1, 6), "row 25");
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{24, 1}));
}

// --- The echo across column 80 and row 24 ---

TEST_F(LineInputTest, EchoWrapsAtColumnEighty) {
  // From column 75, six bytes fit on row 10 (75–80) and the other four go to row 11.
  screen_.MoveCursor(10, 75);
  keys_.Type("abcdefghij").Pause().Press(kEnter);
  EXPECT_EQ(input_.EditLine(), "abcdefghij");
  EXPECT_EQ(RowText(screen_, 10, 75, 80), "abcdef");
  EXPECT_EQ(RowText(screen_, 11, 1, 5), "ghij ");
  EXPECT_EQ(keys_.waits().back().cursor, (ScreenPosition{11, 5}));
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{12, 1}));
}

// Typing past column 80 on row 24 scrolls once, so the answer's start moves up to 23,75 and Home
// goes there.
TEST_F(LineInputTest, EchoOnRowTwentyFourScrollsAndStartMovesUp) {
  screen_.MoveCursor(25, 1);
  screen_.PrintInline("row 25");
  screen_.MoveCursor(24, 75);
  keys_.Type("abcdefghij").Pause();
  keys_.Press(ExtendedKey(Key::kHome)).Pause();
  keys_.Press(CharKey('X')).Pause().Press(kEnter);
  EXPECT_EQ(input_.EditLine(), "Xbcdefghij");
  EXPECT_EQ(RowText(screen_, 23, 75, 80), "Xbcdef");
  EXPECT_EQ(RowText(screen_, 24, 1, 5), "ghij ");
  EXPECT_EQ(RowText(screen_, 25, 1, 6), "row 25");
  const auto& waits = keys_.waits();
  ASSERT_EQ(waits.size(), 13u);
  EXPECT_EQ(waits[10].cursor, (ScreenPosition{24, 5}));   // after typing
  EXPECT_EQ(waits[11].cursor, (ScreenPosition{23, 75}));  // Home
  EXPECT_EQ(waits[12].cursor, (ScreenPosition{23, 76}));  // after X
  // Enter from the answer's first row: the line end goes from there.
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{24, 1}));
  EXPECT_EQ(screen_.scrolls(), 1u);
}

// Enter goes to the row below the cursor's row, not below the answer. Here that is 11,1, the
// answer's second row, whose text stays.
TEST_F(LineInputTest, EnterFromFirstRowOfTwoRowAnswer) {
  screen_.MoveCursor(10, 75);
  keys_.Type("abcdefghij").Pause().Press(ExtendedKey(Key::kHome)).Pause();
  keys_.Press(kEnter);
  EXPECT_EQ(input_.EditLine(), "abcdefghij");
  EXPECT_EQ(screen_.CursorPosition(), (ScreenPosition{11, 1}));
  EXPECT_EQ(RowText(screen_, 10, 75, 80) + RowText(screen_, 11, 1, 4),
            "abcdefghij");
}

// One row per case: 10, 23 and 24, each starting the echo at column 71 so it ends exactly at
// column 80.
struct EndsAtEightyCase {
  int row;
  int echo_row;         // where the echo stands afterwards
  ScreenPosition wait;  // the cursor after the last byte
  ScreenPosition after_enter;
};

class EndsAtEightyTest
    : public LineInputTest,
      public ::testing::WithParamInterface<EndsAtEightyCase> {};

// Ten bytes from column 71 end at column 80. The cursor then goes to column 1 of the next row,
// where a blank covers one byte.
TEST_P(EndsAtEightyTest, CursorAndBlankGoToColumnOneOfNextRow) {
  const EndsAtEightyCase& c = GetParam();
  // On row 24 the next row is 25, outside the scrolled rows, so no marker is written there.
  if (c.row < 24) {
    screen_.MoveCursor(c.row + 1, 1);
    screen_.PrintInline("xx");
  }
  screen_.MoveCursor(c.row, 71);
  keys_.Type("abcdefghij").Pause().Press(kEnter);
  EXPECT_EQ(input_.EditLine(), "abcdefghij");
  EXPECT_EQ(RowText(screen_, c.echo_row, 71, 80), "abcdefghij");
  EXPECT_EQ(keys_.waits().back().cursor, c.wait);
  // For row 23, the wait on row 24 needs no scroll, but Enter from row 24 scrolls once. For row
  // 24, both the wrap and Enter scroll. Either way the echo ends on row 22.
  EXPECT_EQ(screen_.At(c.echo_row + 1, 1).byte, ' ');
  if (c.row < 24) {
    EXPECT_EQ(screen_.At(c.echo_row + 1, 2).byte, 'x');
  }
  EXPECT_EQ(screen_.CursorPosition(), c.after_enter);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndsAtEightyTest,
    ::testing::Values(EndsAtEightyCase{10, 10, {11, 1}, {12, 1}},
                      EndsAtEightyCase{23, 22, {24, 1}, {24, 1}},
                      EndsAtEightyCase{24, 22, {24, 1}, {24, 1}}));

// --- The typed-ahead group ---

TEST_F(LineInputTest, GroupIsTakenInWhenTypingStopsOrItIsFull) {
  screen_.MoveCursor(3, 1);
  keys_.Type(Letters(20)).Pause().Press(kEnter);
  EXPECT_EQ(input_.EditLine(), Letters(20));
  const auto& waits = keys_.waits();
  ASSERT_EQ(waits.size(), 21u);
  // Keys 1 to 17 are waited for before anything is drawn; the 17th finds
  // the group full of 16.
  for (std::size_t i = 0; i <= 16; ++i) {
    EXPECT_EQ(waits[i].cursor, (ScreenPosition{3, 1})) << "key " << i + 1;
  }
  EXPECT_EQ(waits[17].cursor, (ScreenPosition{3, 17}));
  EXPECT_EQ(waits[20].cursor, (ScreenPosition{3, 21}));
}

struct GroupCase {
  std::size_t typed;  // already in the line
  std::string ahead;  // then typed in one go
  std::string taken;  // what of it ends in the line
  unsigned bells;
};

class GroupLimitTest : public LineInputTest,
                       public ::testing::WithParamInterface<GroupCase> {};

// A group that would take the line past 255 bytes is dropped whole with one bell; nothing of it is
// echoed. For example, 240 + 16 = 256 is dropped, then "QRST" makes 244.
TEST_P(GroupLimitTest, GroupPastTheLimitIsDroppedWithOneBell) {
  const GroupCase& c = GetParam();
  screen_.MoveCursor(2, 1);
  keys_.Type(std::string(c.typed, '.')).Pause();
  keys_.Type(c.ahead).Pause().Press(kEnter);
  const std::string line = input_.EditLine();
  EXPECT_EQ(line, std::string(c.typed, '.') + c.taken);
  EXPECT_EQ(screen_.bells(), c.bells);
  // 270 cells from 2,1 run across rows 2–5 and check that nothing is drawn past the line.
  EXPECT_EQ(EchoAt(screen_, {2, 1}, 270),
            line + std::string(270 - line.size(), ' '));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupLimitTest,
    ::testing::Values(
        GroupCase{250, "ABCDEFGHIJ", "", 1},  // five would have fitted
        GroupCase{240, "ABCDEFGHIJKLMNOPQRST", "QRST", 1},  // 16, then 4
        GroupCase{239, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", 0},
        GroupCase{254, "A", "A", 0}, GroupCase{255, "A", "", 1},
        GroupCase{0, std::string(255, 'z'), std::string(255, 'z'), 0}));

// --- Break ---

struct BreakCase {
  const char* name;
  Keystroke key;
};

class BreakTest : public LineInputTest,
                  public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakTest, ThrowsAndDiscardsWaitingKeys) {
  screen_.MoveCursor(10, 1);
  // "de" is typed with no pause before the break key, and "xyz" after it. The group "de" is still
  // drawn, and the keys after the break are discarded.
  keys_.Type("abc").Pause().Type("de").Press(GetParam().key).Type("xyz");
  EXPECT_THROW(input_.EditLine(), BreakKeyPressed);
  EXPECT_EQ(keys_.left(), 0u);
  EXPECT_GE(keys_.discards(), 1);
  EXPECT_EQ(RowText(screen_, 10, 1, 6), "abcde ") << "the group is taken in";
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::kHidden);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BreakTest,
    ::testing::Values(BreakCase{"CtrlC", CharKey(3)},
                      BreakCase{"CtrlBreak", ExtendedKey(Key::kBreak)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Two Left presses from the end of "abcdef" (1–6, cursor at 7) leave the cursor at 10,5.
TEST_F(LineInputTest, BreakReportStartsWhereTheCursorWasShown) {
  screen_.MoveCursor(10, 1);
  keys_.Type("abcdef").Pause().Press(ExtendedKey(Key::kLeft)).Pause();
  keys_.Press(ExtendedKey(Key::kLeft)).Pause().Press(CharKey(3));
  EXPECT_THROW(input_.EditLine(), BreakKeyPressed);
  EXPECT_EQ(screen_.display_cursor(), (ScreenPosition{10, 5}));
}

// --- Insert mode and the cursor shape ---

TEST_F(LineInputTest, InsertModeIsOffAtTheStartOfEveryQuestion) {
  // Insert switches the cursor to a half block for the rest of this line only. The next EditLine
  // waits with an underline again.
  screen_.MoveCursor(10, 1);
  keys_.Press(ExtendedKey(Key::kInsert)).Pause().Press(kEnter).Pause();
  keys_.Press(kEnter);
  EXPECT_EQ(input_.EditLine(), "");
  EXPECT_EQ(input_.EditLine(), "");
  const auto& waits = keys_.waits();
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0].shape, CursorShape::kUnderline);
  EXPECT_EQ(waits[1].shape, CursorShape::kHalfBlock);
  EXPECT_EQ(waits[2].shape, CursorShape::kUnderline);
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::kHidden);
}

// --- Bytes of a redirected standard input ---

struct StdinCase {
  const char* name;
  std::string bytes;  // ended by a carriage return
  std::string line;
  unsigned bells;
};

class RedirectedInputTest : public ::testing::TestWithParam<StdinCase> {};

// With ScriptedKeys built with false, the bytes go through as a redirected standard input would,
// each acting as the key with that code.
TEST_P(RedirectedInputTest, BytesActAsKeyCodes) {
  const StdinCase& c = GetParam();
  Screen screen;
  screen.ClearScreen();
  screen.MoveCursor(2, 1);
  ScriptedKeys keys(screen, false);
  keys.Type(c.bytes).Type("\r");
  TextOutput text(screen);
  LineInput input(text, keys, true);
  EXPECT_EQ(input.EditLine(), c.line);
  EXPECT_EQ(screen.bells(), c.bells);
}

// Tab pads to the next multiple of eight from column 1: "ab" then six blanks. In WordMoves, two
// \x02 go back to the start of "ab", 'x' overwrites 'a', and \x06 jumps to "cd", where 'y'
// overwrites 'c'.
INSTANTIATE_TEST_SUITE_P(
    Bytes, RedirectedInputTest,
    ::testing::Values(
        StdinCase{"EscapeErases",
                  "abc\x1b"
                  "d",
                  "d", 0},
        StdinCase{"TabTypesBlanks", "ab\tc", "ab      c", 0},
        StdinCase{"BackspaceBacksUp", "abc\b\bx", "ax", 0},
        StdinCase{"LineFeedDoesNothing", "\nab\n", "ab", 0},
        StdinCase{"EnhancedBytesAreTyped", "\xe0\xf0\xfd", "\xe0\xf0\xfd", 0},
        StdinCase{"ControlBytesTyped", "\x01\x1a", "\x01\x1a", 0},
        StdinCase{"WordMoves", "ab cd\x02\x02x\x06y", "xb yd", 0},
        StdinCase{"BellOnlyCode", "a\x07", "a", 1},
        // No pauses in a file: groups of 16 only, so the sixteenth group
        // (bytes 241-256) is dropped and the last four bytes go in.
        StdinCase{"GroupsOfSixteen", std::string(250, '.') + "ABCDEFGHIJ",
                  std::string(240, '.') + "GHIJ", 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Input ends before any carriage return, so InputAnswer throws the run error. The partial "abc" is
// never written out.
TEST(RedirectedInputEndTest, EndOfInputBeforeEnterIsRunError62) {
  Screen screen;
  screen.ClearScreen();
  std::string out;
  LineWriter writer([&out](std::string_view bytes) { out += bytes; });
  TextOutput text(screen);
  text.Redirect(&writer);
  ScriptedKeys keys(screen, false);
  keys.Type("abc");
  LineInput input(text, keys, false);
  try {
    input.InputAnswer(kConfirm, true);
    ADD_FAILURE() << "no RunError";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), ErrorNumber::kInputPastEndOfFile);
  }
  writer.Flush();  // as the console does before the report
  EXPECT_EQ(out, std::string(kConfirm) + "? ") << "the line read is lost";
}

// --- Standard output redirected ---

TEST(RedirectedOutputTest, PromptAndLineGoOutEchoStaysOnScreen) {
  Screen screen;
  screen.ClearScreen();
  std::string out;
  LineWriter writer([&out](std::string_view bytes) { out += bytes; });
  TextOutput text(screen);
  text.Redirect(&writer);
  screen.MoveCursor(7, 1);
  ScriptedKeys keys(screen);
  keys.Type("y,n").Press(kEnter).Pause().Type("n").Pause().Press(kEnter);
  LineInput input(text, keys, true);
  EXPECT_EQ(input.InputAnswer(kConfirm, true), "n");
  const std::string asked = std::string(kConfirm) + "? ";
  EXPECT_EQ(out, asked + "y,n\r\n\r\nRedo from start\r\n" + asked + "n\r\n");
  EXPECT_EQ(RowText(screen, 7, 1, 4), "y,n ");
  EXPECT_EQ(RowText(screen, 8, 1, 2), "n ");
  EXPECT_EQ(keys.waits().back().cursor, (ScreenPosition{8, 2}));
  EXPECT_EQ(screen.CursorPosition(), (ScreenPosition{9, 1}));
}

// With neither end a console, Escape erases the alphabet, the screen stays blank with its cursor
// at 7,3, and every wait keeps the cursor hidden.
TEST(RedirectedOutputTest, NeitherConsoleLeavesTheScreenAlone) {
  Screen screen;
  screen.ClearScreen();
  std::string out;
  LineWriter writer([&out](std::string_view bytes) { out += bytes; });
  TextOutput text(screen);
  text.Redirect(&writer);
  screen.MoveCursor(7, 3);
  ScriptedKeys keys(screen, false);
  keys.Type(
      "abcdefghijklmnopqrstuvwxyz\x1b"
      "hello\r");
  LineInput input(text, keys, false);
  EXPECT_EQ(input.InputAnswer("Name", false), "hello");
  EXPECT_EQ(out, "Namehello\r\n");
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_EQ(RowText(screen, row), std::string(80, ' ')) << row;
  }
  EXPECT_EQ(screen.CursorPosition(), (ScreenPosition{7, 3}));
  for (const auto& wait : keys.waits()) {
    EXPECT_EQ(wait.shape, CursorShape::kHidden);
  }
}

// A terminal without cursor addressing gets the transcript: typing shows
// there as it is edited, in the terminal's set, and is not written again
// at Enter.
TEST(RedirectedOutputTest, PlainTerminalShowsTypingAsItIsEdited) {
  Screen screen;
  screen.ClearScreen();
  std::string out;
  LineWriter writer([&out](std::string_view bytes) { out += bytes; });
  writer.set_terminal_charset(Charset::kUtf8);
  TextOutput text(screen);
  text.Redirect(&writer);
  text.EchoTyping(Charset::kUtf8);
  ScriptedKeys keys(screen);
  // Byte \x82 goes to the terminal as the two UTF-8 bytes shown. DEL erases with "\b \b", and Up
  // only rings the bell.
  keys.Type("J\x82x").Pause();
  keys.Press(CharKey(127)).Press(ExtendedKey(Key::kUp));  // a bell
  // "J\x82an," contains a comma, so it is refused and asked again; the lone "\x82" is then
  // accepted.
  keys.Type("an,").Press(kEnter).Pause().Type("\x82").Press(kEnter);
  LineInput input(text, keys, true);
  EXPECT_EQ(input.InputAnswer("Name", false), "\x82");
  EXPECT_EQ(out,
            "NameJ\xc3\xa9x\b \b\aan,\r\n\r\nRedo from start\r\n"
            "Name\xc3\xa9\r\n");
  // The rest of the transcript too; control codes stay what they are.
  out.clear();
  // Tab stays a tab, while 0x7f goes out as a three-byte UTF-8 character.
  text.PrintLine("\x82\t\x7f");
  EXPECT_EQ(out, "\xc3\xa9\t\xe2\x8c\x82\r\n");
}

}  // namespace
}  // namespace boral
