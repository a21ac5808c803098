// Fuzzes line input with arbitrary keystrokes typed into one answer, then
// Enter. Besides crashes and hangs it checks that the line never grows past
// 255 bytes, that the cursor never waits outside the screen or past column
// 80, and that the screen shows the line where the echo began (followed up
// the rows it scrolled).
//
// Input: three bytes of set-up (key source and a cursor past the last
// column; start row; start column), then keystrokes:
//   0x00-0x7f  that character code (0 as Ctrl+2, which has no code),
//   0x80-0xef  a key of any kind, then a byte of modifiers and, for a
//              character or a function key, a byte of its code,
//   0xf0-0xff  a pause: the keys after it are not yet typed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>

#include "console/keystroke.h"
#include "console/line_input.h"
#include "console/screen.h"
#include "errors/run_error.h"
#include "tests/support/fakes.h"

namespace {

using boral::CharKey;
using boral::ExtendedKey;
using boral::Key;
using boral::Keystroke;
using boral::ScreenPosition;
using boral::testing::ScriptedKeys;

constexpr int kKeyKinds = static_cast<int>(Key::kUnknown) + 1;
constexpr Keystroke kEnter = CharKey(13);

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "line input invariant broken: %s\n", what);
  std::abort();
}

struct Step {
  Keystroke key;
  bool after_pause;
};

// The cursor waited on the screen, and never past column 80.
void CheckWaits(const ScriptedKeys& keys) {
  for (const ScriptedKeys::Wait& wait : keys.waits()) {
    const ScreenPosition at = wait.position;
    Check(at.row >= 1 && at.row <= boral::kScreenRows, "cursor row");
    Check(at.column >= 1 && at.column <= boral::kScreenColumns,
          "cursor waits past column 80");
  }
}

// The echo shows the line from the start cell (where the cursor stood at
// the first wait: nothing is drawn before it), which moved up one row for
// every scroll since. An echo begun on row 25, which does not scroll, or
// scrolled off the top is not followed.
void CheckEcho(const boral::Screen& screen, const ScriptedKeys& keys,
               const std::string& line) {
  if (keys.waits().empty()) return;
  const ScriptedKeys::Wait& first = keys.waits().front();
  const ScreenPosition start = first.position;
  if (start.row > boral::kWindowRows) return;
  int index =
      (start.row - 1 - static_cast<int>(screen.scrolls() - first.scrolls)) *
          boral::kScreenColumns +
      start.column - 1;
  if (index < 0) return;
  for (char byte : line) {
    const boral::Cell& cell = screen.At(index / boral::kScreenColumns + 1,
                                        index % boral::kScreenColumns + 1);
    Check(cell.byte == static_cast<std::uint8_t>(byte), "echo differs");
    ++index;
  }
}

// Reads keystrokes, well formed as the decoder gives them.
std::deque<Step> Decode(const std::uint8_t* data, std::size_t size) {
  std::deque<Step> steps;
  bool pause = false;
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const std::uint8_t b = next();
    if (b >= 0xf0) {
      pause = true;
      continue;
    }
    Keystroke key;
    if (b < 0x80) {
      key = b == 0 ? ExtendedKey(Key::kCtrlTwo) : CharKey(b);
    } else {
      const Key kind = static_cast<Key>((b - 0x80) % kKeyKinds);
      const auto mods = static_cast<std::uint8_t>(next() & 7);
      std::uint8_t code = 0;
      if (kind == Key::kChar) code = static_cast<std::uint8_t>(next() | 1);
      if (kind == Key::kFunction) {
        code = static_cast<std::uint8_t>(1 + next() % 12);
      }
      key = {kind, code, mods};
    }
    steps.push_back({key, pause});
    pause = false;
  }
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const bool from_keyboard = (data[0] & 1) == 0;
  const bool past_last_column = (data[0] & 2) != 0;
  const int row = 1 + data[1] % boral::kScreenRows;
  const int column = 1 + data[2] % boral::kScreenColumns;

  boral::Screen screen;
  screen.ClearScreen();
  screen.MoveCursor(row, past_last_column ? 1 : column);
  if (past_last_column) screen.PrintInline(std::string(80, '?'));

  // Enter always ends the line: a key asked for after it throws, a crash.
  ScriptedKeys keys(screen, from_keyboard);
  for (const Step& step : Decode(data + 3, size - 3)) {
    if (step.after_pause) keys.Pause();
    keys.Press(step.key);
  }
  keys.Pause().Press(kEnter);
  boral::TextOutput text(screen);
  boral::LineInput input(text, keys, true);
  try {
    const std::string line = input.EditLine();
    Check(line.size() <= boral::kMaxLineLength, "line longer than 255");
    CheckEcho(screen, keys, line);
    const auto answer = boral::ParseAnswer(line);
    Check(!answer || answer->size() <= line.size(), "answer longer than line");
  } catch (const boral::BreakKeyPressed&) {
    // Ctrl+C or Ctrl+Break among the keys: the program's ending takes over.
  }
  CheckWaits(keys);
  return 0;
}
