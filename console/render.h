// The renderer: what the terminal shows now and a new Screen in, the bytes
// that bring the terminal up to date out. A diff: only changed rows are
// looked at, blank tails are erased rather than written, a clear and repaint
// is sent when it is shorter, and every cursor move takes the cheapest
// route, with the terminal's own cursor tracked so that no byte is sent
// twice. Pure: it never writes; the tty sends what it returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/screen.h"
#include "console/terminal_modes.h"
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
  // A stop: the frame, and the rows below all that was drawn in the
  // terminal's own colours; the cursor stays where it stands, for the shell.
  std::string Leave(const Screen& screen);
  // Gives the cursor back as found (colours, the start shape of `modes`
  // if the shape was changed, visibility), and forgets what it set.
  std::string Release(const TerminalModes& modes);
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
  using Cells = std::array<std::array<Cell, kScreenColumns>, kScreenRows>;
  // What drawing changes, so that two ways to draw can both be tried.
  struct DrawState {
    Cells shown;
    int first_row;  // only the rows first_row to last_row were saved
    int last_row;
    int cursor_row;
    int cursor_column;
    int sgr;
    bool cleared;
  };

  void ClearAll(std::string& out, std::uint8_t attribute);
  void ClearDrawn(std::string& out, std::uint8_t attribute, int first_row,
                  int first_column);
  // The terminal is clear in `attribute`'s background.
  void ForgetCells(std::uint8_t attribute);
  // The cells a clear leaves to draw, in runs of one colour, by colour.
  struct ColourRuns {
    struct Run {
      std::int16_t row, from, to;
      std::int16_t next;  // the colour's next run, -1 none
    };
    std::array<Run, kScreenRows * kScreenColumns> runs;
    int count;
    std::array<std::int16_t, 256> first, last;  // by attribute, -1 none
    std::array<std::uint8_t, 256> order;        // the colours, first seen first
    int colours;
  };
  // The blanks of a terminal row: the background that every cell is
  // erasable in (-1: none), and the copies of an erasable last cell that
  // end the row, on their background (tail 0: the last cell is not).
  struct RowBlanks {
    int whole;
    int tail_background;
    int tail;
  };
  // The background that a clear saves the most bytes with, the cells left
  // to draw after it, and the blanks of each row.
  struct ClearPlan {
    int background;
    int cells_left;
    std::array<RowBlanks, kScreenRows> rows;
  };
  ClearPlan PlanClear(const Screen& screen) const;
  bool PlanRuns(const Screen& screen, const ClearPlan& clear,
                ColourRuns& plan) const;
  int ChangedCells(const Screen& screen) const;
  // The first terminal row that does not show what the screen has;
  // past the last when none.
  int FirstChangedRow(const Screen& screen) const;
  // A frame; the last one before the terminal is given back leaves a shown
  // cursor on, since the release shows it right after.
  std::string RenderFrame(const Screen& screen, bool last_frame);
  void DrawScreen(std::string& out, const Screen& screen, bool last_frame);
  bool DrawSmallChange(std::string& changes, const Screen& screen);
  void DrawFrame(std::string& out, const Screen& screen);
  void DrawChanges(std::string& out, const Screen& screen);
  void Repaint(std::string& out, const Screen& screen, const ClearPlan& clear);
  void DrawRow(std::string& out, const Screen& screen, int row);
  void DrawCells(std::string& out, const Screen& screen, int row, int from,
                 int to);
  void WriteCells(std::string& out, const Cell* cells, int row, int column,
                  int to);
  void Erase(std::string& out, int row, int column, int background,
             std::string_view sequence);
  void Remember(const Screen& screen, int first_row, int last_row);
  bool RowShown(const Screen& screen, int row) const;
  void SaveState(DrawState& state, int first_row, int last_row) const;
  void RestoreState(const DrawState& state);
  template <typename First, typename Second>
  void Cheaper(std::string& out, int first_row, int last_row, First first,
               Second second);
  // A way along a row: a move, or over the glyphs shown.
  struct Horizontal {
    std::size_t length;
    bool over_glyphs;
  };
  struct Route {
    enum class Way { kAddress, kRelative, kFromRowStart } way;
    std::size_t length;
    Horizontal horizontal;
  };
  Route PlanMove(int row, int column) const;
  std::size_t MoveLength(int row, int column) const;
  void MoveTo(std::string& out, int row, int column);
  Horizontal HorizontalRoute(int row, int from, int to) const;
  void AppendRoute(std::string& out, int row, int from, int to,
                   Horizontal route) const;
  std::size_t GlyphLength(std::uint8_t byte) const;
  // The screen cell shown at terminal cell (row, column) of the view.
  const Cell& At(const Screen& screen, int row, int column) const {
    return screen.At(row + view_.top, column + view_.left);
  }
  // To the terminal cell that shows screen cell `at`.
  void MoveToScreenCell(std::string& out, ScreenPosition at);
  int RowBelowDrawing(const Screen& screen) const;
  void FollowThrough(std::string_view bytes);
  void FinishAfterThrough(std::string& out, const Screen& screen);
  bool RowMatches(const Screen& screen, int row) const;
  void SetAttribute(std::string& out, std::uint8_t attribute);
  void SetBackground(std::string& out, int background);
  void AppendGlyph(std::string& out, std::uint8_t byte) const;
  void ParkCursor(std::string& out, const Screen& screen);
  void PlaceVisibleCursor(std::string& out, const Screen& screen);
  void SendBells(std::string& out, const Screen& screen);
  std::string ShapeSequence(CursorShape shape) const;
  std::size_t GapCost(int row, int from, int to) const;

  void SendQueries(std::string& out);

  Charset charset_;
  bool linux_console_;
  std::string ask_;
  bool raw_ = false;

  // What the terminal shows now, by terminal cell: the view of the screen.
  Cells shown_{};
  bool cleared_ = false;  // the clear was sent: shown_ holds the cells
  int cursor_row_ = 0;    // 0: unknown
  int cursor_column_ = 0;
  int sgr_ = -1;  // attribute in effect, -1 unknown, -2 the terminal's own
  bool cursor_visible_ = true;
  CursorShape shape_shown_ = CursorShape::kHidden;  // kHidden: start shape
  bool shape_changed_ = false;
  unsigned bells_sent_ = 0;
  bool wrote_through_ = false;
  bool through_at_line_start_ = false;  // the last output through ended a line
  // The terminal cell that output through has reached (0: not known), the
  // lowest row it wrote on, and whether it scrolled the terminal.
  int through_row_ = 0;
  int through_column_ = 0;
  int through_lowest_ = 0;
  bool through_scrolled_ = false;
  // A diff drawn to be compared gives up past this many bytes.
  std::size_t give_up_after_ = std::string::npos;
  int rows_ = 0;  // the terminal's size, 0 unknown
  int columns_ = 0;
  View view_;
};

}  // namespace boral
