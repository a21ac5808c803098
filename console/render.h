// The renderer: what the terminal shows now and a new Screen in, the bytes
// that bring the terminal up to date out. A diff: only changed cells are
// sent, by the cheapest cursor route, with the terminal's own cursor tracked
// so that no byte is sent twice. Pure: it never writes; the tty sends what
// it returns.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/screen.h"
#include "console/view.h"

namespace boral {

class Renderer {
 public:
  // `charset`: what glyphs go out in. `linux_console`: the Linux virtual
  // console's cursor shapes.
  Renderer(Charset charset, bool linux_console);

  // The bytes for the next frame; empty when nothing changed.
  std::string Render(const Screen& screen);
  // Output that bypasses the screen (reports, "*Break*", the key prompt):
  // the frame, the cursor placed on `at`, then the bytes as they are.
  std::string WriteThrough(const Screen& screen, ScreenPosition at,
                           std::string_view bytes);
  // The program's end: the last frame and the cursor on the cursor
  // position (unless output went through since).
  std::string Finish(const Screen& screen);
  // Gives the cursor back as found (colours, shape, visibility) and forgets
  // what it set.
  std::string Release();

  // The shape the cursor had at start-up (DECSCUSR parameter), so that
  // Release can put it back.
  void SetStartShape(int decscusr);
  // The bytes that undo every cursor mode, for the crash handler.
  const std::string& restore_bytes() const { return restore_bytes_; }
  // Raw mode is on: line feeds move straight down.
  void set_raw(bool raw) { raw_ = raw; }
  // The terminal's size; a smaller one shows the view of the screen that
  // holds the cursor. 0 for an unknown dimension.
  void Resize(int rows, int columns);
  // Forget what the terminal shows: the next frame draws everything.
  void Invalidate();
  // Glyphs go out in `charset` from now on; what is shown in another is
  // drawn again.
  void SetCharset(Charset charset);
  // `queries` go out with the first frame, right after its clear. With
  // `probe`, a two-byte UTF-8 character and a cursor report come first at
  // the home position, which is then blanked again.
  void AskWithFirstFrame(std::string queries, bool probe);
  // The queries wait for the first frame.
  bool asking() const { return !ask_.empty(); }

 private:
  void ClearAll(std::string& out, std::uint8_t attribute);
  void DrawScreen(std::string& out, const Screen& screen);
  void DrawCell(std::string& out, int row, int column, const Cell& cell);
  void MoveTo(std::string& out, int row, int column);
  // To the terminal cell that shows screen cell `at`.
  void MoveToScreenCell(std::string& out, ScreenPosition at);
  int RowBelowDrawing(const Screen& screen) const;
  void SetAttribute(std::string& out, std::uint8_t attribute);
  void AppendGlyph(std::string& out, std::uint8_t byte) const;
  void PlaceVisibleCursor(std::string& out, const Screen& screen);
  void SendBells(std::string& out, const Screen& screen);
  std::string ShapeSequence(CursorShape shape) const;
  std::size_t GapCost(int row, int from, int to) const;

  void SendQueries(std::string& out);

  Charset charset_;
  bool linux_console_;
  std::string ask_;
  bool raw_ = false;
  std::string restore_bytes_;
  int start_shape_ = -1;  // unknown

  // What the terminal shows now, by terminal cell: the view of the screen.
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> shown_{};
  bool cleared_ = false;  // the clear was sent: shown_ holds the cells
  int cursor_row_ = 0;    // 0: unknown
  int cursor_column_ = 0;
  int sgr_ = -1;  // attribute in effect, -1 unknown
  bool cursor_visible_ = true;
  CursorShape shape_shown_ = CursorShape::kHidden;  // kHidden: start shape
  bool shape_changed_ = false;
  unsigned bells_sent_ = 0;
  bool wrote_through_ = false;
  bool through_at_line_start_ = false;  // the last output through ended a line
  int rows_ = 0;                        // the terminal's size, 0 unknown
  int columns_ = 0;
  View view_;
};

}  // namespace boral
