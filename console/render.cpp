#include "console/render.h"

#include <algorithm>
#include <string>

#include "console/cp437.h"

namespace boral {
namespace {

constexpr std::uint8_t kStartAttribute = 7;

int Foreground(std::uint8_t attribute) { return attribute & 15; }
int Background(std::uint8_t attribute) { return (attribute >> 4) & 7; }
bool Blinking(std::uint8_t attribute) { return (attribute & 128) != 0; }

// PC colour numbers have blue and red the other way round from the
// terminal's colour indexes.
int AnsiIndex(int pc_colour) {
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}
int ForegroundCode(int pc_colour) {
  return (pc_colour >= 8 ? 90 : 30) + AnsiIndex(pc_colour & 7);
}
int BackgroundCode(int pc_colour) { return 40 + AnsiIndex(pc_colour); }

bool IsBlank(std::uint8_t byte) {
  return byte == ' ' || byte == 0 || byte == 255;
}

// Cells that look alike: a blank shows only its background.
bool LookAlike(const Cell& a, const Cell& b) {
  if (a.byte != b.byte) return false;
  if (a.attribute == b.attribute) return true;
  return IsBlank(a.byte) &&
         Background(a.attribute) == Background(b.attribute) &&
         Blinking(a.attribute) == Blinking(b.attribute);
}

std::string Csi(int n, char final_byte) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final_byte;
  return s;
}

std::string CursorAddress(int row, int column) {
  std::string s = "\x1b[";
  if (row != 1 || column != 1) s += std::to_string(row);
  if (column != 1) s += ';' + std::to_string(column);
  return s + 'H';
}

// A horizontal move on the current row, by the cheapest sequence.
std::string HorizontalMove(int from, int to) {
  if (to == from) return {};
  if (to == 1) return "\r";
  if (to > from) return Csi(to - from, 'C');
  if (from - to <= 3)
    return std::string(static_cast<std::size_t>(from - to), '\b');
  return Csi(from - to, 'D');
}

// Line feeds move down cheaply, but only while output processing is off.
std::string VerticalMove(int from, int to, bool raw) {
  if (raw && to > from && to - from <= 3) {
    return std::string(static_cast<std::size_t>(to - from), '\n');
  }
  if (to > from) return Csi(to - from, 'B');
  if (to < from) return Csi(from - to, 'A');
  return {};
}

std::string RestoreBytes(int start_shape, bool linux_console) {
  std::string bytes = "\x1b[0m";
  if (start_shape >= 0) {
    bytes += "\x1b[" + std::to_string(start_shape) + " q";
  } else {
    bytes += linux_console ? "\x1b[?0c" : "\x1b[0 q";
  }
  return bytes + "\x1b[?25h";
}

}  // namespace

Renderer::Renderer(Charset charset, bool linux_console)
    : charset_(charset),
      linux_console_(linux_console),
      restore_bytes_(RestoreBytes(-1, linux_console)) {}

void Renderer::SetStartShape(int decscusr) {
  start_shape_ = decscusr;
  restore_bytes_ = RestoreBytes(start_shape_, linux_console_);
}

std::string Renderer::Release() {
  std::string out = shape_changed_ ? restore_bytes_ : "\x1b[0m\x1b[?25h";
  sgr_ = -1;
  cursor_visible_ = true;
  shape_changed_ = false;
  shape_shown_ = CursorShape::kHidden;
  return out;
}

void Renderer::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
}

void Renderer::SetCharset(Charset charset) {
  if (charset == charset_) return;
  charset_ = charset;
  for (const auto& row : shown_) {
    for (const Cell& cell : row) {
      if (cell.byte < 0x20 || cell.byte > 0x7E) {
        Invalidate();
        return;
      }
    }
  }
}

void Renderer::AskWithFirstFrame(std::string queries, bool probe) {
  // A UTF-8 terminal shows U+00E9 in one cell, a single-byte one in two.
  ask_ = probe ? "\xc3\xa9\x1b[6n\r\x1b[K" + queries : std::move(queries);
}

void Renderer::SendQueries(std::string& out) {
  out += ask_;
  ask_.clear();
}

void Renderer::Invalidate() {
  cleared_ = false;
  cursor_row_ = 0;
  sgr_ = -1;
}

void Renderer::SetAttribute(std::string& out, std::uint8_t attribute) {
  if (sgr_ == attribute) return;
  std::string params;
  auto add = [&](int code) {
    if (!params.empty()) params += ';';
    params += std::to_string(code);
  };
  if (sgr_ < 0) {
    add(0);
    if (Blinking(attribute)) add(5);
    add(ForegroundCode(Foreground(attribute)));
    add(BackgroundCode(Background(attribute)));
  } else {
    const auto old = static_cast<std::uint8_t>(sgr_);
    if (Blinking(old) != Blinking(attribute)) add(Blinking(attribute) ? 5 : 25);
    if (Foreground(old) != Foreground(attribute)) {
      add(ForegroundCode(Foreground(attribute)));
    }
    if (Background(old) != Background(attribute)) {
      add(BackgroundCode(Background(attribute)));
    }
  }
  out += "\x1b[" + params + "m";
  sgr_ = attribute;
}

// Glyphs only: no byte of the screen reaches the terminal as a control.
void Renderer::AppendGlyph(std::string& out, std::uint8_t byte) const {
  switch (charset_) {
    case Charset::kUtf8:
      AppendUtf8(out, Cp437ToUnicode(byte));
      break;
    case Charset::kLatin1:
      out += Cp437ToLatin1(byte);
      break;
    case Charset::kAscii:
      out += Cp437ToAscii(byte);
      break;
  }
}

// Bytes needed to rewrite the unchanged cells [from, to) of a row instead
// of moving over them, or a large number when they would change colour.
std::size_t Renderer::GapCost(int row, int from, int to) const {
  constexpr std::size_t kTooMuch = 1000;
  if (!cleared_ || sgr_ < 0 || to - from > 8) return kTooMuch;
  const auto current = static_cast<std::uint8_t>(sgr_);
  std::size_t cost = 0;
  for (int column = from; column < to; ++column) {
    const Cell& cell = shown_[row - 1][column - 1];
    if (!LookAlike(cell, Cell{cell.byte, current})) return kTooMuch;
    std::string glyph;
    AppendGlyph(glyph, cell.byte);
    cost += glyph.size();
  }
  return cost;
}

void Renderer::MoveTo(std::string& out, int row, int column) {
  if (cursor_row_ == row && cursor_column_ == column) return;
  std::string best = CursorAddress(row, column);
  if (cursor_row_ != 0) {
    const std::string relative = VerticalMove(cursor_row_, row, raw_) +
                                 HorizontalMove(cursor_column_, column);
    if (relative.size() < best.size()) best = relative;
    if (row == cursor_row_ && column > cursor_column_ &&
        GapCost(row, cursor_column_, column) < best.size()) {
      best.clear();
      for (int c = cursor_column_; c < column; ++c) {
        AppendGlyph(best, shown_[row - 1][c - 1].byte);
      }
    }
  }
  out += best;
  cursor_row_ = row;
  cursor_column_ = column;
}

void Renderer::DrawCell(std::string& out, int row, int column,
                        const Cell& cell) {
  MoveTo(out, row, column);
  SetAttribute(out, cell.attribute);
  AppendGlyph(out, cell.byte);
  shown_[row - 1][column - 1] = cell;
  // After the last column the terminal holds a pending wrap; never rely on
  // where it would go.
  if (++cursor_column_ > view_.columns) cursor_row_ = 0;
}

void Renderer::ClearAll(std::string& out, std::uint8_t attribute) {
  sgr_ = -1;
  SetAttribute(out, attribute);
  out += "\x1b[H\x1b[2J";
  for (auto& row : shown_) row.fill(Cell{' ', attribute});
  cleared_ = true;
  cursor_row_ = 1;
  cursor_column_ = 1;
}

std::string Renderer::ShapeSequence(CursorShape shape) const {
  const bool half = shape == CursorShape::kHalfBlock;
  if (linux_console_) return half ? "\x1b[?4c" : "\x1b[?2c";
  return half ? "\x1b[1 q" : "\x1b[3 q";
}

void Renderer::PlaceVisibleCursor(std::string& out, const Screen& screen) {
  // The echo will be drawn in the current colours: have them ready, so a
  // typed letter costs one byte.
  SetAttribute(out, screen.attribute());
  MoveToScreenCell(out, screen.display_cursor());
  if (shape_shown_ != screen.cursor_shape()) {
    out += ShapeSequence(screen.cursor_shape());
    shape_shown_ = screen.cursor_shape();
    shape_changed_ = true;
  }
  if (!cursor_visible_) {
    out += "\x1b[?25h";
    cursor_visible_ = true;
  }
}

void Renderer::SendBells(std::string& out, const Screen& screen) {
  for (; bells_sent_ < screen.bells(); ++bells_sent_) out += '\a';
}

void Renderer::DrawScreen(std::string& out, const Screen& screen) {
  const bool want_visible = screen.cursor_shape() != CursorShape::kHidden;
  if (cursor_visible_ && !want_visible) {
    out += "\x1b[?25l";
    cursor_visible_ = false;
  }
  if (!cleared_) {
    ClearAll(out, kStartAttribute);
    SendQueries(out);
  }
  view_ = ViewFor(screen.display_cursor(), rows_, columns_);
  for (int row = 1; row <= view_.rows; ++row) {
    for (int column = 1; column <= view_.columns; ++column) {
      const Cell& cell = screen.At(row + view_.top, column + view_.left);
      if (!LookAlike(shown_[row - 1][column - 1], cell)) {
        DrawCell(out, row, column, cell);
      }
    }
  }
  if (want_visible) PlaceVisibleCursor(out, screen);
}

std::string Renderer::Render(const Screen& screen) {
  std::string out;
  // A report or "*Break*" stands on the terminal after output went
  // through: drawing again could cover it or move the cursor from its end.
  if (!wrote_through_ && (cleared_ || screen.clears() > 0)) {
    DrawScreen(out, screen);
  }
  SendBells(out, screen);
  return out;
}

std::string Renderer::WriteThrough(const Screen& screen, ScreenPosition at,
                                   std::string_view bytes) {
  std::string out = Render(screen);
  // Later output through goes on where the earlier one stopped.
  if (cleared_ && !wrote_through_) MoveToScreenCell(out, at);
  out += bytes;
  cursor_row_ = 0;
  wrote_through_ = true;
  if (!bytes.empty()) through_at_line_start_ = bytes.back() == '\n';
  return out;
}

// The shell's prompt starts at column 1 below all that the program drew,
// scrolling the terminal when that row is past its last.
std::string Renderer::Finish(const Screen& screen) {
  std::string out = Render(screen);
  if (wrote_through_) {
    if (!through_at_line_start_) out += "\r\n";
    return out;
  }
  if (!cleared_) return out;
  const int below = std::max(1, RowBelowDrawing(screen) - view_.top);
  const int last_row = std::max(rows_, view_.rows);
  if (below <= last_row) {
    MoveTo(out, below, 1);
  } else {
    MoveTo(out, last_row, 1);
    out += "\r\n";
    cursor_row_ = 0;
  }
  return out;
}

void Renderer::MoveToScreenCell(std::string& out, ScreenPosition at) {
  MoveTo(out, at.row - view_.top,
         std::min(at.column, kScreenColumns) - view_.left);
}

// The row under the lowest one with anything on it, the cursor's included
// once something stands left of it.
int Renderer::RowBelowDrawing(const Screen& screen) const {
  const ScreenPosition cursor = screen.CursorPosition();
  int below = cursor.column > 1 ? cursor.row + 1 : cursor.row;
  for (int row = kScreenRows; row >= below; --row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (!LookAlike(screen.At(row, column), Cell{' ', kStartAttribute})) {
        return row + 1;
      }
    }
  }
  return below;
}

}  // namespace boral
