// What the tests share: a scripted key source that notes how the screen
// looked at every wait, and the text of a screen row.
#pragma once

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_source.h"
#include "console/screen.h"
#include "errors/run_error.h"

namespace boral::testing {

// Keystrokes as a user types them. Keys typed in one go are "already typed"
// for KeyWaiting(); Pause() marks that the user stops before the next key.
// Bytes of a redirected standard input never pause, and end with RunError
// 62; a keyboard asked for more keys than scripted is a fault of the code
// under test.
class ScriptedKeys : public KeySource {
 public:
  // What the screen showed while line input waited for a key.
  struct Wait {
    ScreenPosition cursor;  // the display cursor
    CursorShape shape;
    ScreenPosition position;  // the cursor position text goes to
    unsigned scrolls;
  };

  explicit ScriptedKeys(const Screen& screen, bool from_keyboard = true)
      : screen_(screen), from_keyboard_(from_keyboard) {}

  ScriptedKeys& Type(std::string_view text) {
    for (char c : text) Press(CharKey(static_cast<std::uint8_t>(c)));
    return *this;
  }
  ScriptedKeys& Press(Keystroke key) {
    steps_.push_back({key, pause_next_});
    pause_next_ = false;
    return *this;
  }
  ScriptedKeys& Pause() {
    pause_next_ = true;
    return *this;
  }

  bool KeyWaiting() override {
    if (!from_keyboard_) return true;
    return !steps_.empty() && !steps_.front().after_pause;
  }
  Keystroke NextKey() override {
    if (steps_.empty()) {
      if (!from_keyboard_) throw RunError(ErrorNumber::kInputPastEndOfFile);
      throw std::logic_error("more keys asked for than scripted");
    }
    waits_.push_back({screen_.display_cursor(), screen_.cursor_shape(),
                      screen_.CursorPosition(), screen_.scrolls()});
    const Keystroke key = steps_.front().key;
    steps_.pop_front();
    return key;
  }
  void DiscardKeys() override {
    ++discards_;
    steps_.clear();
  }
  bool from_keyboard() const override { return from_keyboard_; }

  const std::vector<Wait>& waits() const { return waits_; }
  std::size_t left() const { return steps_.size(); }
  int discards() const { return discards_; }

 private:
  struct Step {
    Keystroke key;
    bool after_pause;
  };
  const Screen& screen_;
  bool from_keyboard_;
  bool pause_next_ = false;
  std::deque<Step> steps_;
  std::vector<Wait> waits_;
  int discards_ = 0;
};

// The bytes of row `row`, columns `from` to `to`.
inline std::string RowText(const Screen& screen, int row, int from = 1,
                           int to = kScreenColumns) {
  std::string text;
  for (int column = from; column <= to; ++column) {
    text += static_cast<char>(screen.At(row, column).byte);
  }
  return text;
}

}  // namespace boral::testing
