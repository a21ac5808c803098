// The 80x25 PC colour text screen as pure state: cells of a byte and an
// attribute, the current colours, the cursor (1-based rows and columns; column
// 81 means "past the last column"), the display cursor, the scrolling text
// window (rows 1-24) and the key row (row 25). No I/O happens here: the
// renderer turns this state into bytes for the terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace boral {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kWindowRows = 24;  // the TextWindow: rows 1-24
inline constexpr int kKeyRow = 25;

// Tabs stop at columns 1, 9, 17...
constexpr bool IsTabStop(int column) { return (column - 1) % 8 == 0; }
// A text that fits on a row is not split between two rows: it starts on
// the next one when it does not fit in what is left of the row that
// `column` is on. (Column 81 is past the last.)
constexpr bool StartsOnNextRow(int column, std::size_t length) {
  return column != 1 &&
         length > static_cast<std::size_t>(column > kScreenColumns
                                               ? 0
                                               : kScreenColumns + 1 - column);
}

struct ScreenPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const ScreenPosition&,
                         const ScreenPosition&) = default;
};

enum class CursorShape : std::uint8_t { kHidden, kUnderline, kHalfBlock };

struct Cell {
  std::uint8_t byte = ' ';
  std::uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class Screen {
 public:
  Screen();

  // Start-up: take over the display's cursor. A cursor on row 25 moves to
  // row 24 and the window scrolls once at the first screen operation.
  void TakeOver(ScreenPosition cursor);

  // Every operation starts here; the first one hides the cursor and
  // carries out a scroll owed since start-up. Text sent elsewhere (a
  // redirected standard output) still counts as an operation.
  void FirstOperation();

  void ClearScreen();
  void MoveCursor(int row, int column);  // RunError 5 when out of range
  void SetColors(int foreground, int background);  // RunError 5 likewise
  void PrintLine(std::string_view text);
  void PrintInline(std::string_view text);
  void PutChar(std::uint8_t byte, bool as_glyph);
  void Beep();
  ScreenPosition CursorPosition() const;
  void PlaceCursor(ScreenPosition position);  // no range checks
  void SetCursorShape(CursorShape shape);
  void ToggleKeyRow();
  // Printer echo: every byte put as text or a control code (not as a
  // glyph) is also kept, as the printer is to get it, for whoever sends it.
  void set_printer_echo(bool on) { printer_echo_ = on; }
  // The bytes kept for the printer since the last call.
  std::string TakePrinterBytes() { return std::exchange(printer_bytes_, {}); }

  // State for the renderer and the tests.
  const Cell& At(int row, int column) const {
    return cells_[row - 1][column - 1];
  }
  ScreenPosition display_cursor() const { return display_cursor_; }
  CursorShape cursor_shape() const { return shape_; }
  std::uint8_t attribute() const { return attribute_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  bool key_row_on() const { return key_row_on_; }
  // Bells sounded since the start; the renderer sends the ones it has not.
  unsigned bells() const { return bells_; }
  // Times the whole screen was cleared (ClearScreen or byte 12).
  unsigned clears() const { return clears_; }
  // Times the text window scrolled; line input follows its echo with it.
  unsigned scrolls() const { return scrolls_; }

 private:
  void LineEnd();
  void ScrollWindow();
  void StoreByte(std::uint8_t byte);
  std::size_t StoreGlyphs(const char* glyphs, std::size_t count);
  int Tab();
  void KeepForPrinter(std::uint8_t byte, int blanks);
  void DrawKeyRow();
  void Fit(std::size_t length);

  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells_{};
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 7;
  int row_ = 1;
  int column_ = 1;  // 81: past the last column
  ScreenPosition display_cursor_{};
  CursorShape shape_ = CursorShape::kHidden;
  bool key_row_on_ = false;
  bool printer_echo_ = false;
  std::string printer_bytes_;
  bool scroll_pending_ = false;
  bool started_ = false;
  unsigned bells_ = 0;
  unsigned clears_ = 0;
  unsigned scrolls_ = 0;
};

}  // namespace boral
