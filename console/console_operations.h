// What the editor asks of a console: the screen operations, the program's
// text, line input, the pause and the keyboard commands between steps. The
// console does them on a terminal; a benchmark does them for its own
// screens, so that it runs the real menu and form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace boral {

class ConsoleOperations {
 public:
  virtual ~ConsoleOperations() = default;
  virtual void ClearScreen() = 0;
  virtual void MoveCursor(int row, int column) = 0;
  virtual void SetColors(int foreground, int background) = 0;
  virtual void PrintLine(std::string_view text) = 0;
  virtual void PrintInline(std::string_view text) = 0;
  virtual std::string InputAnswer(std::string_view prompt,
                                  bool question_mark) = 0;
  // True when a key ended the pause.
  virtual bool Pause(std::int32_t seconds) = 0;
  virtual void PollBetweenSteps() = 0;
};

}  // namespace boral
