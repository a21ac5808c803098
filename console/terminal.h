// The real terminal: raw mode, its size, and bringing it up to date with a
// Screen. Rendering is a diff against what the terminal shows now, sent in
// one write per frame, and only when the program is about to wait.
#pragma once

#include <termios.h>

#include <array>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace boral {

class Terminal {
 public:
  // `fd`: the terminal, or -1 when there is none (the screen is then kept
  // but nobody sees it). `utf8`: glyphs go out as UTF-8, else as bytes.
  // `linux_console`: the Linux virtual console's cursor shapes.
  Terminal(int fd, bool utf8, bool linux_console);

  bool present() const { return fd_ >= 0; }
  // This process group owns the terminal's input.
  bool OwnsInput() const;
  int fd() const { return fd_; }

  // Raw mode: every key arrives as bytes, nothing is echoed. The settings
  // found are kept for Restore.
  void EnterRawMode();
  // Everything given back as found: attributes, cursor shape and
  // visibility, termios. Safe to call twice.
  void Restore();
  // The program's end: the last frame, the cursor on the cursor position
  // (unless output went through since), then Restore.
  void Finish(const Screen& screen);
  // The shape the cursor had at start-up, from the terminal's answer
  // (DECSCUSR parameter), so that Restore can put it back.
  void SetStartShape(int decscusr) {
    start_shape_ = decscusr;
    BuildRestoreBytes();
  }
  // Keep the terminal's own Ctrl+C and Ctrl+\ when nobody reads its keys.
  void set_keep_signals(bool keep) { keep_signals_ = keep; }

  // Re-reads the window size; a terminal below 80x25 gets a notice
  // instead of the screen until it grows.
  void CheckSize();
  // Forget what the terminal shows: the next frame draws everything.
  void Invalidate();
  void Render(const Screen& screen);

  // Output that bypasses the screen (reports, "*Break*", the key prompt):
  // the terminal is brought up to date, its cursor placed on `at`, then the
  // bytes follow as they are.
  void WriteThrough(const Screen& screen, ScreenPosition at,
                    std::string_view bytes);
  // The bytes that undo every terminal mode, for the crash handler.
  const std::string& restore_bytes() const { return restore_bytes_; }
  const termios* saved_termios() const { return raw_ ? &saved_ : nullptr; }
  // Writes without looking at the result: the terminal may be gone.
  void Write(std::string_view bytes);

  // Gives the terminal back before the process stops, and takes it again
  // when it continues.
  void Suspend();
  void Resume();

 private:
  void BuildRestoreBytes();
  void ClearAll(std::string& out, std::uint8_t attribute);
  void DrawCell(std::string& out, int row, int column, const Cell& cell);
  void MoveTo(std::string& out, int row, int column);
  void SetAttribute(std::string& out, std::uint8_t attribute);
  void AppendGlyph(std::string& out, std::uint8_t byte) const;
  void PlaceVisibleCursor(std::string& out, const Screen& screen);
  std::string ShapeSequence(CursorShape shape) const;
  std::size_t GapCost(int row, int from, int to) const;

  int fd_;
  bool utf8_;
  bool linux_console_;
  bool raw_ = false;
  termios saved_{};
  std::string restore_bytes_;
  int start_shape_ = -1;  // unknown

  // What the terminal shows now.
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> shown_{};
  bool cleared_ = false;  // the clear was sent: shown_ holds the cells
  int cursor_row_ = 0;    // 0: unknown
  int cursor_column_ = 0;
  int sgr_ = -1;  // attribute in effect, -1 unknown
  bool cursor_visible_ = true;
  CursorShape shape_shown_ = CursorShape::kHidden;  // kHidden: start shape
  bool shape_changed_ = false;
  unsigned bells_sent_ = 0;
  bool too_small_ = false;
  bool notice_shown_ = false;
  bool wrote_through_ = false;
  bool wanted_raw_ = false;
  bool keep_signals_ = false;
  int columns_ = kScreenColumns;
};

}  // namespace boral
