// The real terminal as a device: raw mode, its size, giving it back and
// taking it again around a stop, and the one loop that writes to it. What
// to write is the renderer's business.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/terminal_modes.h"
#include "system/clock.h"
#include "system/outlet.h"
#include "system/signal_note.h"

namespace boral {

struct TerminalSize {
  int rows = 0;  // 0: unknown
  int columns = 0;
};

class Tty {
 public:
  // `fd`: the terminal, or -1 when there is none (the screen is then kept
  // but nobody sees it). Made non-blocking, so that a terminal that stops
  // taking output cannot hold the program past a termination signal; the
  // descriptor is the program's own open of the terminal.
  // `modes`: the modes the program may set on it, where it draws there;
  // none for a terminal that only gets text.
  Tty(int fd, std::optional<TerminalModes> modes, SignalNote& note,
      Clock& clock);
  virtual ~Tty();
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  bool present() const { return fd_ >= 0; }
  // This process group owns the terminal's input.
  virtual bool OwnsInput() const;
  int fd() const { return fd_; }
  bool raw() const { return raw_; }

  // Raw mode: every key arrives as bytes, nothing is echoed. The settings
  // found are kept for Restore.
  void EnterRawMode();
  // Keep the terminal's own Ctrl+C and Ctrl+\ when nobody reads its keys.
  void set_keep_signals(bool keep) { keep_signals_ = keep; }
  // Writes `bytes` (the renderer's release of the cursor) and pops the
  // keyboard flags if pushed, then gives the settings back as found. Safe
  // to call twice. False when the settings could not be given back.
  bool Restore(std::string_view bytes);
  // Restore before the process stops; Resume takes raw mode again when it
  // continues, also after a continue in the background, where raw mode
  // waits for the next continue in the foreground.
  void Suspend(std::string_view bytes);
  void Resume();

  std::optional<TerminalSize> Size() const;

  const termios* saved_termios() const { return raw_ ? &saved_ : nullptr; }

  // The modes set on the terminal; null where it only gets text.
  const TerminalModes* modes() const { return modes_ ? &*modes_ : nullptr; }
  // What the terminal says its cursor's shape was at start.
  void SetStartShape(int decscusr);
  // Pushes the kitty keyboard flags, unless they are pushed already.
  void PushKeyboardFlags();

  // Writes without looking at the result: the terminal may be gone. While
  // the terminal takes no output, waits for it or for a termination signal;
  // after such a signal it has a short while more to take the ending's
  // last frame, then output is given up for the rest of the run.
  void Write(std::string_view bytes);

  // For a crash handler: the restore bytes and the settings of the live
  // terminal as they stand at the crash. Async-signal-safe.
  static void RestoreAfterCrash();

 protected:
  // The terminal's settings, a seam for tests.
  virtual int GetAttributes(termios& settings);
  virtual int SetAttributes(const termios& settings);

 private:
  void NoteForCrash();

  int fd_;
  bool raw_ = false;
  bool wanted_raw_ = false;
  bool keep_signals_ = false;
  Outlet outlet_;
  termios saved_{};
  std::optional<TerminalModes> modes_;
};

}  // namespace boral
