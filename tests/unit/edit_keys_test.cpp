/*
 * Drives LineInput line editing against a fake screen and scripted keys, then checks the line it
 * returns, where the cursor was and its shape before Enter, how many bells rang and what the
 * screen shows. Key sequences are built with the + and * operators and Type, then run through
 * Edit, which appends Enter and reads back an Outcome. Three parameterized suites share Edit:
 * whole editing scenarios, which keys leave insert mode on, and keys that change nothing but may
 * ring the bell.
 */
#include "console/edit_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/keystroke.h"
#include "console/line_input.h"
#include "console/screen.h"
#include "tests/support/fakes.h"

namespace boral {

// Readable failure messages; file-local, found by argument lookup.
static void PrintTo(const ScreenPosition& at, std::ostream* out) {
  *out << "(" << at.row << ", " << at.column << ")";
}

namespace {

using Keys = std::vector<Keystroke>;

// The left operand is taken by value, so chains such as ten + kHome + kTab build a fresh sequence
// and leave named sequences like ten unchanged.
Keys operator+(Keys keys, const Keys& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}
Keys operator+(Keys keys, Keystroke key) {
  keys.push_back(key);
  return keys;
}
// kRight * 3 is three presses of kRight in a row.
Keys operator*(Keystroke key, std::size_t times) { return Keys(times, key); }

Keys Type(std::string_view text) {
  Keys keys;
  // The cast to uint8_t keeps bytes above 0x7F from becoming negative key codes where char is
  // signed.
  for (char c : text) keys.push_back(CharKey(static_cast<std::uint8_t>(c)));
  return keys;
}

// Typed(255) fills the line to the 255 bytes at which the scenarios expect bells.
Keys Typed(std::size_t length) { return Type(std::string(length, 'a')); }

// Plain control codes stand for these keys: 13 Enter, 8 Backspace, 9 Tab, 27 Esc.
constexpr Keystroke kEnter = CharKey(13);
constexpr Keystroke kBackspace = CharKey(8);
constexpr Keystroke kTab = CharKey(9);
constexpr Keystroke kEsc = CharKey(27);
constexpr Keystroke kLeft = ExtendedKey(Key::kLeft);
constexpr Keystroke kRight = ExtendedKey(Key::kRight);
constexpr Keystroke kHome = ExtendedKey(Key::kHome);
constexpr Keystroke kEnd = ExtendedKey(Key::kEnd);
constexpr Keystroke kIns = ExtendedKey(Key::kInsert);
constexpr Keystroke kDel = ExtendedKey(Key::kDelete);
// The same extended keys with the kCtrl modifier act as word moves and erase-to-end, unlike bare
// Left, Right and End.
constexpr Keystroke kCtrlLeft = ExtendedKey(Key::kLeft, kCtrl);
constexpr Keystroke kCtrlRight = ExtendedKey(Key::kRight, kCtrl);
constexpr Keystroke kCtrlEnd = ExtendedKey(Key::kEnd, kCtrl);

// The line is edited from (5, 1), so byte i shows at row 5 + i / 80.
constexpr ScreenPosition kStart{5, 1};

// Wraps every 80 bytes: index 85 lands at row 6, column 6, since 85 / 80 = 1 and 85 % 80 = 5.
ScreenPosition CellOf(std::size_t index) {
  return {kStart.row + static_cast<int>(index / 80),
          kStart.column + static_cast<int>(index % 80)};
}

// State read back once EditLine returns, compared by each suite.
struct Outcome {
  std::string line;
  ScreenPosition cursor;  // where the cursor waited for Enter
  bool insert;            // its shape then
  unsigned bells;
  // 300 cells reach past the longest line of 255, so leftover bytes from an erased tail would
  // show.
  std::string echo;  // cells from the start, 300 of them
};

// Types `keys`, then Enter.
Outcome Edit(const Keys& keys) {
  Screen screen;
  // The screen starts blank, so any cell the editor never wrote reads as a space, which the echo
  // checks rely on.
  screen.ClearScreen();
  screen.MoveCursor(kStart.row, kStart.column);
  // One key at a time, each after a pause, as a person types them.
  testing::ScriptedKeys source(screen);
  // Enter comes last so EditLine returns; each Pause records a wait holding the cursor and its
  // shape at that moment.
  for (const Keystroke& key : keys + kEnter) source.Pause().Press(key);
  TextOutput text(screen);
  // LineInput writes through TextOutput onto the same screen the scripted keys are tied to.
  LineInput input(text, source, true);
  Outcome outcome;
  outcome.line = input.EditLine();
  // The last wait is the one before Enter, so cursor and shape are the state after every test key
  // but before Enter is handled.
  const testing::ScriptedKeys::Wait& last = source.waits().back();
  outcome.cursor = last.cursor;
  // A half-block cursor is how insert mode shows.
  outcome.insert = last.shape == CursorShape::kHalfBlock;
  outcome.bells = screen.bells();
  for (std::size_t i = 0; i < 300; ++i) {
    const ScreenPosition at = CellOf(i);
    // Only the byte of each cell is compared.
    outcome.echo += static_cast<char>(screen.At(at.row, at.column).byte);
  }
  return outcome;
}

// --- Scenarios: keys -> line, position, insert mode, bells ---

struct EditCase {
  const char* name;
  Keys keys;
  std::string line;
  // Byte index in the line, turned into a screen cell by CellOf.
  std::size_t position;
  bool insert;
  unsigned bells;
};

class EditScenarioTest : public ::testing::TestWithParam<EditCase> {};

// Every scenario checks all four results and the screen, so each case pins the whole end state.
TEST_P(EditScenarioTest, EndsWithLinePositionModeAndBells) {
  const EditCase& c = GetParam();
  const Outcome outcome = Edit(c.keys);
  EXPECT_EQ(outcome.line, c.line);
  EXPECT_EQ(outcome.cursor, CellOf(c.position)) << "position " << c.position;
  EXPECT_EQ(outcome.insert, c.insert);
  EXPECT_EQ(outcome.bells, c.bells);
  // The line must be followed by blanks up to 300 cells, so a line that got shorter must also have
  // erased what it showed before.
  EXPECT_EQ(outcome.echo, c.line + std::string(300 - c.line.size(), ' '))
      << "the echo shows the line and nothing after it";
}

// A full line: 255 bytes is the most the editor keeps, as the bell cases show.
const std::string k255(255, 'a');

// A full 255-byte line still takes overtyped bytes, while inserting there bells and changes
// nothing; Right at the end of the line appends a blank unless the line is full.
std::vector<EditCase> Scenarios() {
  // Tab at 3 in overtype: 8 - 3 = 5 blanks replace d to h, giving "abc     ij" with the cursor at
  // 8, while in insert mode they push d onward instead. At 250, 8 - 250 % 8 = 6 blanks would make
  // 256 bytes, over 255, so none go in and one bell rings.
  const Keys ten = Type("abcdefghij");
  return {
      // Tab: 8 - position mod 8 blanks, as one group, in either mode.
      {"TabAtZero", ten + kHome + kTab, "        ij", 8, false, 0},
      {"TabAtZeroInsert", ten + kHome + kIns + kTab, "        abcdefghij", 8,
       true, 0},
      {"TabAtThree", ten + kHome + kRight * 3 + kTab, "abc     ij", 8, false,
       0},
      {"TabAtThreeInsert", ten + kHome + kRight * 3 + kIns + kTab,
       "abc     defghij", 8, true, 0},
      {"TabAtEight", ten + kHome + kRight * 8 + kTab, "abcdefgh        ", 16,
       false, 0},
      {"TabAtEightInsert", ten + kHome + kRight * 8 + kIns + kTab,
       "abcdefgh        ij", 16, true, 0},
      {"TabPastLimitIsDroppedWhole", Typed(250) + kTab, std::string(250, 'a'),
       250, false, 1},
      // Words: two blanks between them.
      {"WordRight", Type("ab  cd") + kHome + kCtrlRight, "ab  cd", 4, false, 0},
      {"WordRightTwice", Type("ab  cd") + kHome + kCtrlRight * 2, "ab  cd", 6,
       false, 0},
      {"WordLeft", Type("ab  cd") + kCtrlLeft, "ab  cd", 4, false, 0},
      {"WordLeftTwice", Type("ab  cd") + kCtrlLeft * 2, "ab  cd", 0, false, 0},
      {"WordMovesByCtrlBAndF",
       Type("ab  cd") + CharKey(2) + CharKey(2) + CharKey(6), "ab  cd", 4,
       false, 0},
      {"WordBytesAreDigitsAndPlainLetters",
       Type("a1-b\x82z") + kHome + kCtrlRight * 2, "a1-b\x82z", 5, false, 0},
      {"WordLeftFromInsideWord", Type("abc def") + kLeft + kCtrlLeft, "abc def",
       4, false, 0},
      // Deleting.
      {"HomeThenDelete", Type("abc") + kHome + kDel, "bc", 0, false, 0},
      {"DeleteAtEndDoesNothing", Type("abc") + kDel, "abc", 3, false, 0},
      {"DeleteInTheMiddle", Type("abcd") + kLeft * 2 + kDel, "abd", 2, false,
       0},
      {"Backspace", Type("abcd") + kLeft + kBackspace, "abd", 2, false, 0},
      {"BackspaceAtStartDeletesFirst", Type("abc") + kHome + kBackspace, "bc",
       0, false, 0},
      {"BackspaceOnEmptyLineIsSilent", Keys{kBackspace}, "", 0, false, 0},
      // What a terminal's Backspace key sends.
      {"TerminalBackspace", Type("abc") + CharKey(127), "ab", 2, false, 0},
      {"EscErasesTheLine", Type("abc def") + kLeft * 2 + kEsc, "", 0, false, 0},
      {"CtrlUErasesTheLine", Type("abc") + CharKey(21), "", 0, false, 0},
      {"EscThenTyping", Type("abcdef") + kEsc + Type("x"), "x", 1, false, 0},
      {"EraseToEnd", Type("abcdef") + kHome + kRight * 2 + CharKey(5), "ab", 2,
       false, 0},
      {"CtrlEndErasesToEnd", Type("abcdef") + kLeft * 4 + kCtrlEnd, "ab", 2,
       false, 0},
      // Moves.
      {"RightAtEndTypesABlank", Type("ab") + kRight, "ab ", 3, false, 0},
      {"RightInTheMiddleMoves", Type("ab") + kHome + kRight, "ab", 1, false, 0},
      {"RightAt255Bells", Typed(255) + kRight, k255, 255, false, 1},
      {"RightByCtrlBackslash", Type("ab") + kHome + CharKey(28), "ab", 1, false,
       0},
      {"LeftAtStartIsSilent", Type("ab") + kHome + kLeft, "ab", 0, false, 0},
      {"LeftByCtrlBracket", Type("ab") + CharKey(29), "ab", 1, false, 0},
      {"HomeByCtrlK", Type("abc") + CharKey(11), "abc", 0, false, 0},
      {"EndByCtrlN", Type("abc") + kHome + CharKey(14), "abc", 3, false, 0},
      {"EndKey", Type("abc") + kHome + kEnd, "abc", 3, false, 0},
      {"CtrlJDoesNothing", Type("ab") + CharKey(10), "ab", 2, false, 0},
      // Insert and overtype.
      {"InsertTyping", Type("abcd") + kHome + kRight + kIns + Type("XY"),
       "aXYbcd", 3, true, 0},
      {"OvertypeTyping", Type("abcd") + kHome + kRight + Type("XY"), "aXYd", 3,
       false, 0},
      {"OvertypeRunsPastTheEnd", Type("abcd") + kLeft + Type("XYZ"), "abcXYZ",
       6, false, 0},
      {"CtrlRTogglesTwice", Type("ab") + CharKey(18) + CharKey(18), "ab", 2,
       false, 0},
      {"InsertAtFullLineBells", Typed(255) + kHome + kIns + Type("x"), k255, 0,
       true, 1},
      {"InsertInsideFullLineBells", Typed(255) + kLeft + kIns + Type("x"), k255,
       254, true, 1},
      {"OvertypeInsideFullLine", Typed(255) + kHome + Type("xy"),
       "xy" + std::string(253, 'a'), 2, false, 0},
      {"OvertypeLastByteOfFullLine", Typed(255) + kLeft + Type("x"),
       std::string(254, 'a') + "x", 255, false, 0},
      // Typed as characters.
      {"CtrlLettersAreTyped",
       Type("\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"),
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a", 11, false, 0},
      {"HighBytesAreTyped", Type("\x80\xe0\xf0\xff"), "\x80\xe0\xf0\xff", 4,
       false, 0},
      {"Byte253FromTheKeyboardIsIgnored",
       Type("a\xfd"
            "b"),
       "ab", 2, false, 0},
  };
}

// Test names come from the name field, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, EditScenarioTest,
                         ::testing::ValuesIn(Scenarios()),
                         [](const auto& param_info) {
                           return std::string(param_info.param.name);
                         });

// --- Which keys switch insert mode off ---

struct ModeCase {
  const char* name;
  Keystroke key;
  // Whether insert mode is still on when Enter comes.
  bool keeps_insert;
};

class InsertModeTest : public ::testing::TestWithParam<ModeCase> {};

// Starts with abcd, the cursor between b and c and insert on, then one key: editing keys keep
// insert mode, while moves, erases and Ctrl-J drop it, and Ins and Ctrl-R toggle it off.
TEST_P(InsertModeTest, KeySwitchesInsertOffOrLeavesIt) {
  const Outcome outcome =
      Edit(Type("abcd") + kLeft * 2 + kIns + GetParam().key);
  EXPECT_EQ(outcome.insert, GetParam().keeps_insert);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InsertModeTest,
    ::testing::Values(
        ModeCase{"Left", kLeft, false}, ModeCase{"Right", kRight, false},
        ModeCase{"Home", kHome, false}, ModeCase{"End", kEnd, false},
        ModeCase{"CtrlLeft", kCtrlLeft, false},
        ModeCase{"CtrlRight", kCtrlRight, false},
        ModeCase{"CtrlE", CharKey(5), false},
        ModeCase{"CtrlEnd", kCtrlEnd, false}, ModeCase{"Esc", kEsc, false},
        ModeCase{"CtrlU", CharKey(21), false},
        ModeCase{"CtrlJ", CharKey(10), false},
        ModeCase{"CtrlB", CharKey(2), false},
        ModeCase{"CtrlF", CharKey(6), false},
        ModeCase{"CtrlK", CharKey(11), false},
        ModeCase{"CtrlN", CharKey(14), false},
        ModeCase{"CtrlBackslash", CharKey(28), false},
        ModeCase{"CtrlBracket", CharKey(29), false},
        ModeCase{"Backspace", kBackspace, true}, ModeCase{"Del", kDel, true},
        ModeCase{"Tab", kTab, true}, ModeCase{"Typing", CharKey('x'), true},
        ModeCase{"CtrlT", CharKey(20), true}, ModeCase{"Ins", kIns, false},
        ModeCase{"CtrlR", CharKey(18), false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- Keys that only bell, keys ignored silently ---

struct NoEditCase {
  const char* name;
  Keystroke key;
  // Bells expected from the key: 1 in the Bell suite, 0 in the Silent one.
  unsigned bells;
};

class NoEditKeyTest : public ::testing::TestWithParam<NoEditCase> {};

// Insert mode is on and the cursor inside the line, so that any change of
// either shows.
TEST_P(NoEditKeyTest, ChangesNothing) {
  const Outcome outcome =
      Edit(Type("abcd") + kLeft * 2 + kIns + GetParam().key);
  EXPECT_EQ(outcome.line, "abcd");
  // Cell 2 is where the cursor sat before the key.
  EXPECT_EQ(outcome.cursor, CellOf(2));
  EXPECT_TRUE(outcome.insert);
  EXPECT_EQ(outcome.bells, GetParam().bells);
  EXPECT_EQ(outcome.echo, "abcd" + std::string(296, ' '));
}

// Keys with no editing role that ring the bell once.
INSTANTIATE_TEST_SUITE_P(
    Bell, NoEditKeyTest,
    ::testing::Values(
        NoEditCase{"CtrlG", CharKey(7), 1}, NoEditCase{"CtrlL", CharKey(12), 1},
        NoEditCase{"Code30", CharKey(30), 1},
        NoEditCase{"Code31", CharKey(31), 1},
        NoEditCase{"Up", ExtendedKey(Key::kUp), 1},
        NoEditCase{"Down", ExtendedKey(Key::kDown), 1},
        NoEditCase{"PgUp", ExtendedKey(Key::kPageUp), 1},
        NoEditCase{"PgDn", ExtendedKey(Key::kPageDown), 1},
        NoEditCase{"CtrlHome", ExtendedKey(Key::kHome, kCtrl), 1},
        NoEditCase{"CtrlPgUp", ExtendedKey(Key::kPageUp, kCtrl), 1},
        NoEditCase{"CtrlPgDn", ExtendedKey(Key::kPageDown, kCtrl), 1},
        NoEditCase{"ShiftTab", ExtendedKey(Key::kShiftTab), 1},
        NoEditCase{"CtrlPrtSc", ExtendedKey(Key::kPrintScreen, kCtrl), 1},
        NoEditCase{"CtrlTwo", ExtendedKey(Key::kCtrlTwo), 1},
        NoEditCase{"AltA", CharKey('a', kAlt), 1},
        NoEditCase{"AltShiftZ", CharKey('Z', kAlt), 1},
        NoEditCase{"AltDigit", CharKey('7', kAlt), 1},
        NoEditCase{"AltMinus", CharKey('-', kAlt), 1},
        NoEditCase{"AltEquals", CharKey('=', kAlt), 1},
        NoEditCase{"ShiftF1", ExtendedKey(Key::kFunction, kShift, 1), 1},
        NoEditCase{"CtrlF5", ExtendedKey(Key::kFunction, kCtrl, 5), 1},
        NoEditCase{"AltF12", ExtendedKey(Key::kFunction, kAlt, 12), 1},
        NoEditCase{"UnmappableCharacter", ExtendedKey(Key::kUnmappable), 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Same checks, but these keys are dropped with no bell.
INSTANTIATE_TEST_SUITE_P(
    Silent, NoEditKeyTest,
    ::testing::Values(
        NoEditCase{"F1", ExtendedKey(Key::kFunction, 0, 1), 0},
        NoEditCase{"F12", ExtendedKey(Key::kFunction, 0, 12), 0},
        NoEditCase{"AltComma", CharKey(',', kAlt), 0},
        NoEditCase{"AltBackspace", CharKey(8, kAlt), 0},
        NoEditCase{"AltEnter", CharKey(13, kAlt), 0},
        NoEditCase{"CtrlUp", ExtendedKey(Key::kUp, kCtrl), 0},
        NoEditCase{"CtrlTab", CharKey(9, kCtrl), 0},
        NoEditCase{"CtrlDigit", CharKey('1', kCtrl), 0},
        NoEditCase{"CtrlDown", ExtendedKey(Key::kDown, kCtrl), 0},
        NoEditCase{"CtrlIns", ExtendedKey(Key::kInsert, kCtrl), 0},
        NoEditCase{"CtrlDel", ExtendedKey(Key::kDelete, kCtrl), 0},
        NoEditCase{"AltLeft", ExtendedKey(Key::kLeft, kAlt), 0},
        NoEditCase{"AltHome", ExtendedKey(Key::kHome, kAlt), 0},
        NoEditCase{"KeypadFive", ExtendedKey(Key::kBegin), 0},
        NoEditCase{"PrintScreen", ExtendedKey(Key::kPrintScreen), 0},
        NoEditCase{"ModifierAlone", ExtendedKey(Key::kModifier), 0},
        NoEditCase{"UnknownSequence", ExtendedKey(Key::kUnknown), 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace boral
