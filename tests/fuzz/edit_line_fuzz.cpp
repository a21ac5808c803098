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
#include <string>

#include "console/keystroke.h"
#include "console/line_input.h"
#include "console/screen.h"
#include "errors/run_error.h"

namespace {

using boral::CharKey;
using boral::ExtendedKey;
using boral::Key;
using boral::Keystroke;
using boral::ScreenPosition;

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

class FuzzKeys : public boral::KeySource {
 public:
  FuzzKeys(const boral::Screen& screen, std::deque<Step> steps,
           bool from_keyboard, bool echo_shown)
      : screen_(screen),
        steps_(std::move(steps)),
        from_keyboard_(from_keyboard),
        echo_shown_(echo_shown) {}

  bool KeyWaiting() override {
    return !steps_.empty() && (!from_keyboard_ || !steps_.front().after_pause);
  }
  Keystroke NextKey() override {
    const ScreenPosition at = screen_.CursorPosition();
    if (!started_) {
      // Nothing is drawn before the first wait: the cursor is on the start
      // cell.
      started_ = true;
      start_ = at;
      scrolls_at_start_ = screen_.scrolls();
    }
    Check(at.row >= 1 && at.row <= boral::kScreenRows, "cursor row");
    if (echo_shown_) {
      Check(at.column >= 1 && at.column <= boral::kScreenColumns,
            "cursor waits past column 80");
    }
    if (steps_.empty()) {
      // Enter always ends the line: a second call after it is a hang.
      Check(enters_after_end_++ == 0, "Enter did not end the line");
      return kEnter;
    }
    const Keystroke key = steps_.front().key;
    steps_.pop_front();
    return key;
  }
  void DiscardKeys() override { steps_.clear(); }
  bool from_keyboard() const override { return from_keyboard_; }

  // The echo shows the line from the start cell, which moved up one row
  // for every scroll since. An echo begun on row 25, which does not scroll,
  // or scrolled off the top is not followed.
  void CheckEcho(const std::string& line) const {
    if (!started_ || start_.row > boral::kWindowRows) return;
    int index = (start_.row - 1 -
                 static_cast<int>(screen_.scrolls() - scrolls_at_start_)) *
                    boral::kScreenColumns +
                start_.column - 1;
    if (index < 0) return;
    for (char byte : line) {
      const boral::Cell& cell = screen_.At(index / boral::kScreenColumns + 1,
                                           index % boral::kScreenColumns + 1);
      Check(cell.byte == static_cast<std::uint8_t>(byte), "echo differs");
      ++index;
    }
  }

 private:
  const boral::Screen& screen_;
  std::deque<Step> steps_;
  bool from_keyboard_;
  bool echo_shown_;
  int enters_after_end_ = 0;
  bool started_ = false;
  ScreenPosition start_;
  unsigned scrolls_at_start_ = 0;
};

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

  FuzzKeys keys(screen, Decode(data + 3, size - 3), from_keyboard, true);
  boral::LineInput input(screen, keys, true);
  try {
    const std::string line = input.EditLine();
    Check(line.size() <= boral::kMaxLineLength, "line longer than 255");
    keys.CheckEcho(line);
    const auto answer = boral::ParseAnswer(line);
    Check(!answer || answer->size() <= line.size(), "answer longer than line");
  } catch (const boral::BreakKeyPressed&) {
    // Ctrl+C or Ctrl+Break among the keys: the program's ending takes over.
  }
  return 0;
}
