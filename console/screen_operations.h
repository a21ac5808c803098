// The editor's screen operations done on a screen and the text output that
// writes onto it: the console's own, and a benchmark's screen of its own.
#pragma once

#include <string_view>

#include "console/console_operations.h"
#include "console/text_output.h"

namespace boral {

class ScreenOperations : public ConsoleOperations {
 public:
  // `text` may be a member not built yet: it is only kept here.
  explicit ScreenOperations(TextOutput& text) : text_output_(text) {}

  void ClearScreen() override { text_output_.screen().ClearScreen(); }
  void MoveCursor(int row, int column) override {
    text_output_.screen().MoveCursor(row, column);
  }
  void SetColors(int foreground, int background) override {
    text_output_.screen().SetColors(foreground, background);
  }
  void PrintLine(std::string_view text) override {
    text_output_.PrintLine(text);
  }
  void PrintInline(std::string_view text) override {
    text_output_.PrintInline(text);
  }

 private:
  TextOutput& text_output_;
};

}  // namespace boral
