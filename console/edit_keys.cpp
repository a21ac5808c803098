// The editing commands of line input, applied to the line being typed.
#include "console/edit_keys.h"

#include <algorithm>
#include <array>

namespace boral {
namespace {

using enum EditCommand;

// Character codes 0-31. Code 0 only comes from a redirected standard input
// as 254, so its row is never used for a byte.
constexpr std::array<EditCommand, 32> kControlCodes{
    kBell,         kType,       kWordLeft,  kBreak,      // 0-3
    kType,         kEraseToEnd, kWordRight, kBell,       // 4-7
    kBackspace,    kTab,        kNoAction,  kHome,       // 8-11
    kBell,         kEnter,      kEnd,       kType,       // 12-15
    kType,         kType,       kInsert,    kType,       // 16-19
    kToggleKeyRow, kEraseLine,  kType,      kType,       // 20-23
    kType,         kType,       kType,      kEraseLine,  // 24-27
    kRight,        kLeft,       kBell,      kBell,       // 28-31
};

bool IsLetterOrDigit(std::uint8_t code) {
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
         (code >= 'a' && code <= 'z');
}

// Alt with a character key: letters, digits, - and = sound the bell, the
// rest (punctuation, Backspace, Enter...) do nothing.
EditCommand AltCharacter(std::uint8_t code) {
  return IsLetterOrDigit(code) || code == '-' || code == '=' ? kBell : kIgnore;
}

EditCommand CharacterCommand(std::uint8_t code, bool from_keyboard) {
  if (code < kControlCodes.size()) return kControlCodes[code];
  // A terminal's Backspace key sends 127; from a file it is a byte to type.
  if (from_keyboard && code == 127) return kBackspace;
  // Alt+253 cannot be typed on the PC keyboard; it is dropped there.
  if (from_keyboard && code == 253) return kIgnore;
  return kType;
}

struct ExtendedRow {
  Key key;
  EditCommand plain;
  EditCommand ctrl;
};

// Extended keys alone (or with Shift, which the PC cursor keys ignore) and
// with Ctrl. Alt with any of them does nothing.
constexpr std::array<ExtendedRow, 10> kExtendedKeys{{
    {Key::kLeft, kLeft, kWordLeft},
    {Key::kRight, kRight, kWordRight},
    {Key::kHome, kHome, kBell},
    {Key::kEnd, kEnd, kEraseToEnd},
    {Key::kUp, kBell, kIgnore},
    {Key::kDown, kBell, kIgnore},
    {Key::kPageUp, kBell, kBell},
    {Key::kPageDown, kBell, kBell},
    {Key::kInsert, kInsert, kIgnore},
    {Key::kDelete, kDelete, kIgnore},
}};

EditCommand ExtendedCommand(const Keystroke& key) {
  for (const ExtendedRow& row : kExtendedKeys) {
    if (row.key != key.key) continue;
    if (key.mods & kAlt) return kIgnore;
    return (key.mods & kCtrl) ? row.ctrl : row.plain;
  }
  switch (key.key) {
    case Key::kCtrlTwo:
    case Key::kShiftTab:
    case Key::kUnmappable:
      return kBell;
    case Key::kBreak:
      return kBreak;
    case Key::kFunction:
      return key.mods ? kBell : kIgnore;
    case Key::kPrintScreen:
      return (key.mods & kCtrl) ? kBell : kIgnore;
    default:
      return kIgnore;
  }
}

}  // namespace

EditCommand CommandFor(const Keystroke& key, bool from_keyboard) {
  if (key.key != Key::kChar) return ExtendedCommand(key);
  if (key.mods & kAlt) return AltCharacter(key.code);
  // Ctrl with a key that has no control code of its own (Ctrl+Tab, Ctrl+1)
  // means nothing to line input.
  if (key.mods & kCtrl) return kIgnore;
  return CharacterCommand(key.code, from_keyboard);
}

bool SwitchesInsertOff(EditCommand command) {
  switch (command) {
    case kEnter:
    case kLeft:
    case kRight:
    case kWordLeft:
    case kWordRight:
    case kHome:
    case kEnd:
    case kEraseToEnd:
    case kEraseLine:
    case kNoAction:
      return true;
    default:
      return false;
  }
}

bool IsWordByte(std::uint8_t byte) { return IsLetterOrDigit(byte); }

EditEffect TakeIn(LineState& state, std::string_view bytes) {
  EditEffect effect;
  effect.old_length = state.line.size();
  if (bytes.empty()) return effect;
  const std::size_t new_length =
      state.insert ? state.line.size() + bytes.size()
                   : std::max(state.line.size(), state.position + bytes.size());
  if (new_length > kMaxLineLength) {
    effect.bell = true;
    return effect;
  }
  if (state.insert) {
    state.line.insert(state.position, bytes);
  } else {
    state.line.replace(
        state.position,
        std::min(bytes.size(), state.line.size() - state.position), bytes);
  }
  effect.first_changed = state.position;
  state.position += bytes.size();
  return effect;
}

EditEffect TakeGroup(LineState& state) {
  const std::string group = std::move(state.group);
  state.group.clear();
  return TakeIn(state, group);
}

namespace {

std::size_t WordLeftOf(const std::string& line, std::size_t p) {
  auto word = [&](std::size_t i) {
    return IsWordByte(static_cast<std::uint8_t>(line[i]));
  };
  while (p > 0 && !word(p - 1)) --p;
  while (p > 0 && word(p - 1)) --p;
  return p;
}

std::size_t WordRightOf(const std::string& line, std::size_t p) {
  auto word = [&](std::size_t i) {
    return IsWordByte(static_cast<std::uint8_t>(line[i]));
  };
  while (p < line.size() && word(p)) ++p;
  while (p < line.size() && !word(p)) ++p;
  return p;
}

// Removes bytes [from, to) of the line.
EditEffect Cut(LineState& state, std::size_t from, std::size_t to) {
  EditEffect effect{from, state.line.size(), false};
  state.line.erase(from, to - from);
  return effect;
}

}  // namespace

EditEffect ApplyEdit(LineState& state, EditCommand command) {
  if (SwitchesInsertOff(command)) state.insert = false;
  std::string& line = state.line;
  std::size_t& pos = state.position;
  EditEffect none{EditEffect::npos, line.size(), false};
  switch (command) {
    case kBackspace:
      if (line.empty()) return none;
      if (pos == 0) return Cut(state, 0, 1);
      --pos;
      return Cut(state, pos, pos + 1);
    case kDelete:
      return pos < line.size() ? Cut(state, pos, pos + 1) : none;
    case kLeft:
      pos -= pos > 0 ? 1 : 0;
      return none;
    case kRight:
      if (pos < line.size()) {
        ++pos;
        return none;
      }
      // At the end of the line Right types a blank, through the group like
      // any typed character, so the length limit applies to it.
      state.group += ' ';
      return none;
    case kWordLeft:
      pos = WordLeftOf(line, pos);
      return none;
    case kWordRight:
      pos = WordRightOf(line, pos);
      return none;
    case kHome:
      pos = 0;
      return none;
    case kEnd:
      pos = line.size();
      return none;
    case kEraseToEnd:
      return Cut(state, pos, line.size());
    case kEraseLine:
      pos = 0;
      return Cut(state, 0, line.size());
    case kTab:
      return TakeIn(state, std::string(8 - pos % 8, ' '));
    case kInsert:
      state.insert = !state.insert;
      return none;
    case kBell:
      return {EditEffect::npos, line.size(), true};
    default:
      return none;
  }
}

}  // namespace boral
