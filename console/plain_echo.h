// The echo of a line being typed on a terminal without cursor addressing.
// Such a terminal surely has printable characters, backspace and carriage
// return: an edit rewrites the line from its first changed byte, blanks
// what the line lost at its end and backs up to the cursor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/cp437.h"

namespace boral {

class PlainEcho {
 public:
  // `charset`: what the terminal shows glyphs in.
  explicit PlainEcho(Charset charset) : charset_(charset) {}

  // A new line: nothing of it is shown, and the terminal's cursor stands
  // where its first byte goes.
  void Start();
  // The line was ended: nothing is being typed until the next Start.
  void Stop() { typing_ = false; }
  bool typing() const { return typing_; }
  // The bytes that make the terminal show `line` (PC bytes, each a glyph)
  // with its cursor on byte `position`.
  std::string Show(std::string_view line, std::size_t position);
  // The bytes that show the line again on a fresh row, from the place where
  // its first byte goes, the cursor where it was.
  std::string ShowAgain();

 private:
  void MoveTo(std::string& out, std::size_t index);
  void AppendGlyphs(std::string& out, std::string_view bytes) const;

  Charset charset_;
  std::string shown_;
  std::size_t cursor_ = 0;  // the byte of `shown_` under the cursor
  bool typing_ = false;
};

}  // namespace boral
