// Where the program's text goes. On the console it is stored in the Screen.
// With standard output redirected, the bytes the screen would have taken as
// text or control codes go to a buffered writer instead, one write a line;
// the echo of a typed answer and every other screen operation still act on
// the Screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/plain_echo.h"
#include "console/screen.h"

namespace boral {

// Text for a redirected standard output: a line end (CR or LF) goes out as
// CR LF. The text is held until Flush, which the console calls before it
// waits and at the end, or until it grows past kHeldAtMost. Keeps the
// column it reached, for the rule that a text is not split.
class LineWriter {
 public:
  static constexpr std::size_t kHeldAtMost = 4096;

  using Write = std::function<void(std::string_view)>;
  explicit LineWriter(Write write) : write_(std::move(write)) {}

  void Put(std::uint8_t byte);
  // Bytes for the terminal as they are, in the line's place.
  void PutForTerminal(std::string_view bytes) { line_ += bytes; }
  // The text of the row being written (not the typing), as it went out.
  const std::string& row() const { return row_; }
  void Flush();
  // Standard output is a terminal showing `charset`: the PC's glyphs go
  // out in that set, control codes as they are.
  void set_terminal_charset(Charset charset) { charset_ = charset; }
  int column() const { return column_; }

 private:
  Write write_;
  std::string line_;
  std::string row_;
  int column_ = 1;
  std::optional<Charset> charset_;
};

// Where printer echo sends what the screen is given as text.
class PrinterEcho {
 public:
  virtual ~PrinterEcho() = default;
  // RunError when the printer refuses.
  virtual void Print(std::string_view bytes) = 0;
};

class TextOutput {
 public:
  explicit TextOutput(Screen& screen) : screen_(screen) {}

  // Printer echo on (a printer) or off (null): what the screen takes as
  // text goes to the printer too, once the screen has taken it.
  void set_printer(PrinterEcho* printer) {
    printer_ = printer;
    screen_.set_printer_echo(printer != nullptr);
  }

  // Standard output was redirected: text goes to `writer` from now on.
  void Redirect(LineWriter* writer) { writer_ = writer; }
  bool redirected() const { return writer_ != nullptr; }
  // The redirected text goes to a terminal showing `charset`, which has no
  // cursor addressing: typing is shown there as it is edited.
  void EchoTyping(Charset charset) { typing_echo_.emplace(charset); }
  bool echoes_typing() const { return writer_ && typing_echo_; }
  // A typed line starts where the text stands.
  void StartTyping() { typing_echo_->Start(); }
  // Shows `line` as it now is, the cursor on byte `position`.
  void ShowTyping(std::string_view line, std::size_t position, bool bell);
  // The row being typed on, shown again from the start of the row the
  // terminal's cursor is on: the terminal was someone else's for a while.
  void ShowTypingAgain();
  Screen& screen() { return screen_; }

  void PrintLine(std::string_view text);
  void PrintInline(std::string_view text);
  // A byte of text or a control code.
  void PutChar(std::uint8_t byte);
  // A byte of a typed answer's echo, always drawn as a glyph on the screen
  // (CR: a line end).
  void Echo(std::uint8_t byte) { screen_.PutChar(byte, true); }

 private:
  void SendToPrinter() {
    if (printer_ != nullptr) SendKeptBytes();
  }
  void SendKeptBytes();

  Screen& screen_;
  PrinterEcho* printer_ = nullptr;
  LineWriter* writer_ = nullptr;
  std::optional<PlainEcho> typing_echo_;
};

}  // namespace boral
