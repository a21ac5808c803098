// A real terminal emulator (libvterm) fed with rendered bytes, and the first
// way in which what it shows differs from a Screen: characters, colours,
// blink, and the cursor's place, visibility and shape. For the renderer's
// tests and its fuzz target.
#pragma once

#include <vterm.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/screen.h"
#include "console/view.h"

namespace boral::testing {

class VtermScreen {
 public:
  explicit VtermScreen(int rows = kScreenRows, int columns = kScreenColumns)
      : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // The window resized; what it showed is kept only as far as it fits.
  void Resize(int rows, int columns) {
    vterm_set_size(vt_, rows, columns);
    rows_ = rows;
    columns_ = columns;
  }

  void Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
  }

  // Empty when the emulator shows `screen` as the renderer must: every cell
  // of the view that holds the display cursor, and the cursor where and as
  // the screen has it (hidden, or underline or block on the display cursor).
  std::string Difference(const Screen& screen) const {
    const View view = ViewFor(screen.display_cursor(), rows_, columns_);
    for (int row = 1; row <= view.rows; ++row) {
      for (int column = 1; column <= view.columns; ++column) {
        const std::string cell = CellDifference(
            row, column, screen.At(row + view.top, column + view.left));
        if (!cell.empty()) {
          return "cell " + std::to_string(row) + "," + std::to_string(column) +
                 ": " + cell;
        }
      }
    }
    return CursorDifference(screen, view);
  }

  // The characters of terminal row `row`, a blank for an empty cell.
  std::u32string RowText(int row) const {
    std::u32string text;
    for (int column = 1; column <= columns_; ++column) {
      VTermScreenCell shown{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &shown);
      text +=
          shown.chars[0] == 0 ? U' ' : static_cast<char32_t>(shown.chars[0]);
    }
    return text;
  }
  // Whether every cell of row `row` is in the terminal's own background.
  bool DefaultBackground(int row) const {
    for (int column = 1; column <= columns_; ++column) {
      VTermScreenCell shown{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &shown);
      if (!VTERM_COLOR_IS_DEFAULT_BG(&shown.bg)) return false;
    }
    return true;
  }
  int CursorRow() const {
    VTermPos at{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
    return at.row + 1;
  }

 private:
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->visible_ = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->shape_ = value->number;
    return 1;
  }
  static constexpr VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = TermProp,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };

  // PC colour numbers have blue and red the other way round from ANSI
  // indexes; the same swap maps both ways.
  static int PcColour(VTermColor color, int default_colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
      return default_colour;
    if (!VTERM_COLOR_IS_INDEXED(&color)) return -1;
    const int index = color.indexed.idx;
    return (index & ~5) | ((index & 1) << 2) | ((index & 4) >> 2);
  }

  static bool IsBlank(std::uint8_t byte) {
    return byte == ' ' || byte == 0 || byte == 255;
  }

  // Terminal cell (row, column) against the screen's `cell`.
  std::string CellDifference(int row, int column, const Cell& cell) const {
    VTermScreenCell shown{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &shown);
    const char32_t want = Cp437ToUnicode(cell.byte);
    const char32_t got = shown.chars[0] == 0 ? U' ' : shown.chars[0];
    if (got != want) {
      return "character U+" + Hex(want) + " shown as U+" + Hex(got);
    }
    const int fg = PcColour(shown.fg, 7), bg = PcColour(shown.bg, 0);
    // A blank shows only its background.
    if (!IsBlank(cell.byte) && fg != (cell.attribute & 15)) {
      return "foreground " + std::to_string(cell.attribute & 15) +
             " shown as " + std::to_string(fg);
    }
    if (bg != ((cell.attribute >> 4) & 7)) {
      return "background " + std::to_string((cell.attribute >> 4) & 7) +
             " shown as " + std::to_string(bg);
    }
    if ((shown.attrs.blink != 0) != ((cell.attribute & 128) != 0)) {
      return "blink differs";
    }
    return {};
  }

  std::string CursorDifference(const Screen& screen, const View& view) const {
    const bool want_visible = screen.cursor_shape() != CursorShape::kHidden;
    if (visible_ != want_visible) {
      return want_visible ? "cursor hidden" : "cursor shown";
    }
    if (!want_visible) return {};
    VTermPos at{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
    const int want_row = screen.display_cursor().row - view.top;
    const int want_column =
        std::min(screen.display_cursor().column, kScreenColumns) - view.left;
    if (at.row + 1 != want_row || at.col + 1 != want_column) {
      return "cursor at " + std::to_string(at.row + 1) + "," +
             std::to_string(at.col + 1) + ", not " + std::to_string(want_row) +
             "," + std::to_string(want_column);
    }
    const int want_shape = screen.cursor_shape() == CursorShape::kHalfBlock
                               ? VTERM_PROP_CURSORSHAPE_BLOCK
                               : VTERM_PROP_CURSORSHAPE_UNDERLINE;
    if (shape_ != want_shape) return "cursor shape " + std::to_string(shape_);
    return {};
  }

  static std::string Hex(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(c));
    return text;
  }

  VTerm* vt_;
  int rows_;
  int columns_;
  VTermScreen* screen_;
  bool visible_ = true;
  int shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
};

}  // namespace boral::testing
