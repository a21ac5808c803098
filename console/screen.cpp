// The rules of the text screen: colours, the cursor, line ends, scrolling
// and the key row.
#include "console/screen.h"

#include <algorithm>
#include <string>

#include "errors/run_error.h"

namespace boral {
namespace {

constexpr std::uint8_t kBlank = ' ';
constexpr int kPastLastColumn = kScreenColumns + 1;
constexpr int kKeyLabelWidth = 8;

// A blank shows only its background (and blink): cleared cells all carry
// one foreground, so that rows of them compare equal whatever colours were
// in effect.
Cell BlankIn(std::uint8_t attribute) {
  return Cell{kBlank, static_cast<std::uint8_t>((attribute & 0xF0) | 7)};
}

// The bytes that text output obeys as control codes: bell, tab, line feed,
// home, form feed, carriage return and the four cursor moves (28-31).
// Every other byte is stored as a glyph.
constexpr bool IsControlCode(std::uint8_t byte) {
  constexpr std::uint32_t kCodes = 1u << 7 | 1u << 9 | 1u << 10 | 1u << 11 |
                                   1u << 12 | 1u << 13 | 0xFu << 28;
  return byte < 32 && ((kCodes >> byte) & 1) != 0;
}

}  // namespace

Screen::Screen() { display_cursor_ = {row_, column_}; }

void Screen::TakeOver(ScreenPosition cursor) {
  row_ = std::clamp(cursor.row, 1, kScreenRows);
  column_ = std::clamp(cursor.column, 1, kScreenColumns);
  if (row_ == kKeyRow) {
    row_ = kWindowRows;
    scroll_pending_ = true;
  }
  display_cursor_ = {row_, column_};
}

// The display is taken over unchanged at start-up; the first operation hides
// the cursor and carries out the scroll owed for a cursor found on row 25.
void Screen::FirstOperation() {
  if (started_) return;
  started_ = true;
  shape_ = CursorShape::kHidden;
  if (scroll_pending_) ScrollWindow();
}

void Screen::ClearScreen() {
  FirstOperation();
  for (int row = 0; row < kWindowRows; ++row) {
    cells_[row].fill(BlankIn(attribute_));
  }
  if (key_row_on_) {
    DrawKeyRow();
  } else {
    cells_[kKeyRow - 1].fill(BlankIn(attribute_));
  }
  row_ = 1;
  column_ = 1;
  display_cursor_ = {1, 1};
  shape_ = CursorShape::kHidden;
  ++clears_;
}

void Screen::MoveCursor(int row, int column) {
  FirstOperation();
  const int last_row = key_row_on_ ? kWindowRows : kKeyRow;
  if (row < 1 || row > last_row || column < 1 || column > kScreenColumns) {
    throw RunError(ErrorNumber::kIllegalFunctionCall);
  }
  row_ = row;
  column_ = column;
  display_cursor_ = {row_, column_};
}

void Screen::SetColors(int foreground, int background) {
  FirstOperation();
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    throw RunError(ErrorNumber::kIllegalFunctionCall);
  }
  foreground_ = foreground;
  background_ = background;
  attribute_ = static_cast<std::uint8_t>(
      foreground % 16 + 16 * (background % 8) + (foreground >= 16 ? 128 : 0));
}

// A text that fits on a row is not split between two rows.
void Screen::Fit(std::size_t length) {
  if (StartsOnNextRow(column_, length)) PutChar('\r', false);
}

void Screen::PrintInline(std::string_view text) {
  FirstOperation();
  if (text.empty()) return;
  Fit(text.size());
  // Glyphs, nearly all of every text, are stored a run at a time: the
  // bytes up to the next control code.
  const char* next = text.data();
  const char* const end = next + text.size();
  while (next != end) {
    if (IsControlCode(static_cast<std::uint8_t>(*next))) {
      PutChar(static_cast<std::uint8_t>(*next++), false);
      continue;
    }
    const char* run_end = next + 1;
    while (run_end != end &&
           !IsControlCode(static_cast<std::uint8_t>(*run_end))) {
      ++run_end;
    }
    if (printer_echo_) printer_bytes_.append(next, run_end);
    while (next != run_end) {
      next += StoreGlyphs(next, static_cast<std::size_t>(run_end - next));
    }
  }
  if (shape_ != CursorShape::kHidden) display_cursor_ = {row_, column_};
}

void Screen::PrintLine(std::string_view text) {
  PrintInline(text);
  PutChar('\r', false);
}

void Screen::PutChar(std::uint8_t byte, bool as_glyph) {
  FirstOperation();
  if (as_glyph) {
    if (byte == '\r') {
      LineEnd();
    } else {
      StoreByte(byte);
    }
  } else if (!IsControlCode(byte)) {
    StoreByte(byte);
    if (printer_echo_) KeepForPrinter(byte, 0);
  } else {
    int blanks = 0;
    switch (byte) {
      case 7:
        Beep();
        break;
      case 9:
        blanks = Tab();
        break;
      case 10:
      case 13:
        LineEnd();
        break;
      case 11:
        row_ = 1, column_ = 1;
        break;
      case 12:
        ClearScreen();
        break;
      case 28:  // right
        if (column_ < kScreenColumns) {
          ++column_;
        } else if (row_ <= kWindowRows - 1) {
          ++row_, column_ = 1;
        }
        break;
      case 29:  // left
        if (column_ > 1) {
          --column_;
        } else if (row_ >= 2 && row_ <= kWindowRows) {
          --row_, column_ = kScreenColumns;
        }
        break;
      case 30:  // up
        if (row_ >= 2 && row_ <= kWindowRows) --row_;
        break;
      case 31:  // down
        if (row_ <= kWindowRows - 1) ++row_;
        break;
    }
    if (printer_echo_) KeepForPrinter(byte, blanks);
  }
  // A shown cursor follows the text; a hidden one stays where it was put.
  if (shape_ != CursorShape::kHidden) display_cursor_ = {row_, column_};
}

void Screen::StoreByte(std::uint8_t byte) {
  const auto glyph = static_cast<char>(byte);
  StoreGlyphs(&glyph, 1);
}

// Glyphs go from the cursor on along its row, after the line end owed by a
// cursor past the last column: as many as the row has room for, counted.
std::size_t Screen::StoreGlyphs(const char* glyphs, std::size_t count) {
  if (column_ == kPastLastColumn) LineEnd();
  count = std::min(count, static_cast<std::size_t>(kPastLastColumn - column_));
  Cell* const cells = &cells_[row_ - 1][column_ - 1];
  const std::uint8_t attribute = attribute_;
  for (std::size_t k = 0; k < count; ++k) {
    cells[k] = Cell{static_cast<std::uint8_t>(glyphs[k]), attribute};
  }
  column_ += static_cast<int>(count);
  return count;
}

int Screen::Tab() {
  int blanks = 0;
  do {
    StoreByte(kBlank);
    ++blanks;
  } while (!IsTabStop(column_));
  return blanks;
}

// The printer gets a line end as CR LF, and a tab as the blanks it wrote
// followed by the tab itself. A wrap sends nothing.
void Screen::KeepForPrinter(std::uint8_t byte, int blanks) {
  printer_bytes_.append(static_cast<std::size_t>(blanks), ' ');
  if (byte == '\r') {
    printer_bytes_ += "\r\n";
  } else {
    printer_bytes_ += static_cast<char>(byte);
  }
}

void Screen::LineEnd() {
  column_ = 1;
  if (row_ < kWindowRows) {
    ++row_;
  } else {
    ScrollWindow();
    row_ = kWindowRows;
  }
}

void Screen::ScrollWindow() {
  ++scrolls_;
  std::copy(cells_.begin() + 1, cells_.begin() + kWindowRows, cells_.begin());
  cells_[kWindowRows - 1].fill(BlankIn(attribute_));
}

void Screen::Beep() { ++bells_; }

ScreenPosition Screen::CursorPosition() const { return {row_, column_}; }

void Screen::PlaceCursor(ScreenPosition position) {
  row_ = position.row;
  column_ = position.column;
  display_cursor_ = position;
}

void Screen::SetCursorShape(CursorShape shape) {
  shape_ = shape;
  display_cursor_ = {row_, column_};
}

void Screen::ToggleKeyRow() {
  key_row_on_ = !key_row_on_;
  if (key_row_on_) {
    DrawKeyRow();
  } else {
    cells_[kKeyRow - 1].fill(BlankIn(attribute_));
  }
}

// Ten labels of eight cells: the key's number, then blanks.
void Screen::DrawKeyRow() {
  auto& row = cells_[kKeyRow - 1];
  row.fill(Cell{kBlank, attribute_});
  for (int key = 1; key <= 10; ++key) {
    const std::string label = std::to_string(key);
    for (std::size_t i = 0; i < label.size(); ++i) {
      row[static_cast<std::size_t>((key - 1) * kKeyLabelWidth) + i] =
          Cell{static_cast<std::uint8_t>(label[i]), attribute_};
    }
  }
}

}  // namespace boral
