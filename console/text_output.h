// Where the program's text goes. On the console it is stored in the Screen.
// With standard output redirected, the bytes the screen would have taken as
// text or control codes go to a buffered writer instead, one write a line;
// the echo of a typed answer and every other screen operation still act on
// the Screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace boral {

// Text for a redirected standard output: a line end (CR or LF) goes out as
// CR LF and sends the line in one write; Flush sends what is left. Keeps
// the column it reached, for the rule that a text is not split.
class LineWriter {
 public:
  using Write = std::function<void(std::string_view)>;
  explicit LineWriter(Write write) : write_(std::move(write)) {}

  void Put(std::uint8_t byte);
  void Flush();
  int column() const { return column_; }

 private:
  Write write_;
  std::string line_;
  int column_ = 1;
};

class TextOutput {
 public:
  explicit TextOutput(Screen& screen) : screen_(screen) {}

  // Standard output was redirected: text goes to `writer` from now on.
  void Redirect(LineWriter* writer) { writer_ = writer; }
  bool redirected() const { return writer_ != nullptr; }
  Screen& screen() { return screen_; }

  void PrintLine(std::string_view text);
  void PrintInline(std::string_view text);
  // A byte of text or a control code.
  void PutChar(std::uint8_t byte);
  // A byte of a typed answer's echo, always drawn as a glyph on the screen
  // (CR: a line end).
  void Echo(std::uint8_t byte) { screen_.PutChar(byte, true); }

 private:
  Screen& screen_;
  LineWriter* writer_ = nullptr;
};

}  // namespace boral
