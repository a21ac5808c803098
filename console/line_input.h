// Line input: every question the program asks is answered here. The typed
// line is echoed through the screen from the cursor on, edited with the PC's
// editing keys and turned into one answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/edit_keys.h"
#include "console/key_source.h"
#include "console/keystroke.h"
#include "console/screen.h"
#include "console/text_output.h"

namespace boral {

class LineInput {
 public:
  // `show_cursor`: false when neither standard input nor output is the
  // console, so nobody sees a cursor.
  LineInput(TextOutput& out, KeySource& keys, bool show_cursor);

  std::string InputAnswer(std::string_view prompt, bool question_mark);
  std::string EditLine();

 private:
  ScreenPosition CellOf(std::size_t index) const;
  void FollowScroll();
  void Draw(const EditEffect& effect);
  void Redraw(std::size_t first, std::size_t old_length);
  void PlaceAt(std::size_t index);
  void EndLine(std::size_t enter_position);
  void WriteOut(std::string_view text);

  TextOutput& out_;
  Screen& screen_;
  KeySource& keys_;
  bool show_cursor_;
  LineState state_;
  ScreenPosition start_;
  unsigned scrolls_seen_ = 0;
};

// The one answer a line gives, or nothing when it must be typed again.
std::optional<std::string> ParseAnswer(std::string_view line);

std::string UpperCase(std::string_view text);

}  // namespace boral
