// What each keystroke does to a line being edited, and the pure edits on the
// line's state. Drawing the echo is line input's business; these functions
// only say which byte changed first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/keystroke.h"

namespace boral {

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr std::size_t kMaxTypeAhead = 16;

enum class EditCommand : std::uint8_t {
  kType,  // the keystroke's code goes into the group
  kEnter,
  kBreak,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kWordLeft,
  kWordRight,
  kHome,
  kEnd,
  kEraseToEnd,
  kEraseLine,
  kTab,
  kInsert,
  kNoAction,
  kToggleKeyRow,
  kBell,
  kIgnore,
};

// The command a keystroke stands for. `from_keyboard` is false for bytes read
// from a redirected standard input, which are all plain character codes.
EditCommand CommandFor(const Keystroke& key, bool from_keyboard);

// Whether the command switches insert mode off before it runs.
bool SwitchesInsertOff(EditCommand command);

struct LineState {
  std::string line;
  std::size_t position = 0;
  bool insert = false;
  std::string group;  // typed characters not yet taken into the line
};

// The outcome of one edit: the first byte whose cell must be drawn again
// (npos: nothing changed), the length the line had before, and a bell.
struct EditEffect {
  static constexpr std::size_t npos = std::string::npos;
  std::size_t first_changed = npos;
  std::size_t old_length = 0;
  bool bell = false;
};

// Takes `bytes` into the line at the position under the insert mode: the
// whole lot, or (past kMaxLineLength) nothing and a bell.
EditEffect TakeIn(LineState& state, std::string_view bytes);
// Takes the typed-ahead group in and empties it.
EditEffect TakeGroup(LineState& state);
// Carries out an editing command other than kType, kEnter and kBreak. The
// group must already be taken in.
EditEffect ApplyEdit(LineState& state, EditCommand command);

bool IsWordByte(std::uint8_t byte);

}  // namespace boral
