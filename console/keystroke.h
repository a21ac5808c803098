// A keystroke as the keyboard queue holds it: a PC character code, or one of
// the keys that have none.
#pragma once

#include <cstdint>

namespace boral {

enum class Key : std::uint8_t {
  kChar,     // `code` is the PC character code 1-255 (text, Enter 13,
             // Backspace 8/127, Ctrl+letter 1-26, Esc 27...)
  kCtrlTwo,  // the key that gives character code 0
  kBreak,    // Ctrl+Break
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kInsert,
  kDelete,
  kPageUp,
  kPageDown,
  kFunction,  // F1-F12: `code` is 1-12
  kShiftTab,
  kBegin,  // keypad 5 without NumLock
  kPrintScreen,
  kPause,
  kMenu,
  kModifier,    // Shift, Ctrl, Alt or a lock key alone: ends a pause, types
                // nothing
  kUnmappable,  // a typed character with no PC byte
  kUnknown,     // a sequence that names no key we know
};

// Modifier bits held with a key.
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kCtrl = 4;

struct Keystroke {
  Key key = Key::kChar;
  std::uint8_t code = 0;
  std::uint8_t mods = 0;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

inline constexpr Keystroke CharKey(std::uint8_t code, std::uint8_t mods = 0) {
  return {Key::kChar, code, mods};
}
inline constexpr Keystroke ExtendedKey(Key key, std::uint8_t mods = 0,
                                       std::uint8_t code = 0) {
  return {key, code, mods};
}

}  // namespace boral
