// The modes the program sets on the terminal beyond what the screen shows,
// and the bytes that give each back: the cursor's shape found at start and
// the kitty keyboard flags pushed; and the start-up questions that find
// them out. Kept by the tty, which writes the restore at every ending,
// before a stop and after a crash.
#pragma once

#include <string>
#include <string_view>

namespace boral {

class TerminalModes {
 public:
  explicit TerminalModes(bool linux_console);

  // The questions asked with the first frame, answered in order. The
  // cursor's shape is asked so that it can be given back; device
  // attributes come last: every terminal answers them, so their answer
  // says that no other is due.
  static std::string_view Questions();

  // The cursor's shape at start, as its DECSCUSR parameter.
  void SetStartShape(int decscusr);
  // The cursor as found: colours reset, its start shape, shown.
  const std::string& cursor_restore() const { return cursor_restore_; }

  // The kitty keyboard flags to push; empty when they are pushed already.
  std::string PushKeyboardFlags();
  // The bytes that pop them; empty when none are pushed.
  std::string PopKeyboardFlags();
  bool keyboard_flags_pushed() const { return flags_pushed_; }

  // Every mode given back: the cursor, and the flags if pushed.
  std::string RestoreBytes() const;

 private:
  bool linux_console_;
  std::string cursor_restore_;
  bool flags_pushed_ = false;
};

}  // namespace boral
