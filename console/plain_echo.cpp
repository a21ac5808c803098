/*
 * Works out the bytes that turn the line a terminal shows into the line now typed, keeping in
 * `shown_` what the terminal holds and in `cursor_` the byte under its cursor. Start empties both.
 * Show rewrites from the first differing byte, blanks any lost tail and then moves to the wanted
 * byte.
 */
#include "console/plain_echo.h"

#include <algorithm>
#include <utility>

namespace boral {

void PlainEcho::Start() {
  shown_.clear();
  cursor_ = 0;
  typing_ = true;
}

std::string PlainEcho::ShowAgain() {
  // With nothing counted as shown, Show writes the whole line from byte 0.
  const std::string line = std::exchange(shown_, {});
  const std::size_t position = std::exchange(cursor_, 0);
  return Show(line, position);
}

std::string PlainEcho::Show(std::string_view line, std::size_t position) {
  std::string out;
  const auto [old_end, new_end] =
      std::mismatch(shown_.begin(), shown_.end(), line.begin(), line.end());
  const auto first = static_cast<std::size_t>(old_end - shown_.begin());
  if (old_end != shown_.end() || new_end != line.end()) {
    // Of a line that kept its length only the changed bytes are written;
    // otherwise the rest has moved.
    std::size_t end = line.size();
    // A same-length change skips the unchanged end: "cat" to "cot" gives first 1 and end 2, so
    // only "o" goes out.
    if (shown_.size() == line.size()) {
      while (end > first && shown_[end - 1] == line[end - 1]) --end;
    }
    MoveTo(out, first);
    AppendGlyphs(out, line.substr(first, end - first));
    cursor_ = end;
    if (shown_.size() > line.size()) {
      out.append(shown_.size() - line.size(), ' ');
      cursor_ = shown_.size();
    }
    shown_ = line;
  }
  MoveTo(out, std::min(position, shown_.size()));
  return out;
}

// Back by backspaces; on by writing again what is shown there.
void PlainEcho::MoveTo(std::string& out, std::size_t index) {
  if (index < cursor_) {
    out.append(cursor_ - index, '\b');
  } else {
    // Going forward rewrites glyphs already shown, the only move such a terminal has.
    AppendGlyphs(out,
                 std::string_view(shown_).substr(cursor_, index - cursor_));
  }
  cursor_ = index;
}

void PlainEcho::AppendGlyphs(std::string& out, std::string_view bytes) const {
  for (const char byte : bytes) {
    AppendGlyph(out, static_cast<std::uint8_t>(byte), charset_);
  }
}

}  // namespace boral
