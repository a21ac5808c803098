#include "console/terminal_modes.h"

namespace boral {
namespace {

constexpr std::string_view kQuestions =
    "\x1bP$q q\x1b\\"  // DECRQSS: the cursor's shape
    "\x1b[?u"          // the kitty keyboard flags, where there are any
    "\x1b[c";          // DA1

// Disambiguated keys (1), every key as an event, modifiers alone included
// (8), with the text it types (16). No releases: they would end nothing.
constexpr std::string_view kPushKeyboardFlags = "\x1b[>25u";
constexpr std::string_view kPopKeyboardFlags = "\x1b[<u";

std::string CursorRestore(int start_shape, bool linux_console) {
  std::string bytes = "\x1b[0m";
  if (start_shape >= 0) {
    bytes += "\x1b[" + std::to_string(start_shape) + " q";
  } else {
    bytes += linux_console ? "\x1b[?0c" : "\x1b[0 q";
  }
  return bytes + "\x1b[?25h";
}

}  // namespace

TerminalModes::TerminalModes(bool linux_console)
    : linux_console_(linux_console),
      cursor_restore_(CursorRestore(-1, linux_console)) {}

std::string_view TerminalModes::Questions() { return kQuestions; }

void TerminalModes::SetStartShape(int decscusr) {
  cursor_restore_ = CursorRestore(decscusr, linux_console_);
}

std::string TerminalModes::PushKeyboardFlags() {
  if (flags_pushed_) return {};
  flags_pushed_ = true;
  return std::string(kPushKeyboardFlags);
}

std::string TerminalModes::PopKeyboardFlags() {
  if (!flags_pushed_) return {};
  flags_pushed_ = false;
  return std::string(kPopKeyboardFlags);
}

std::string TerminalModes::RestoreBytes() const {
  std::string bytes = cursor_restore_;
  if (flags_pushed_) bytes += kPopKeyboardFlags;
  return bytes;
}

}  // namespace boral
