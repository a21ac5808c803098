// Code page 437, the PC's character set, against Unicode: glyphs to show each
// byte on a Unicode terminal, and typed characters back to PC bytes.
#pragma once

#include <cstdint>
#include <string>

namespace boral {

// The code point that shows byte `byte`: every byte has a glyph, 1-31 and 127
// included. Byte 0 is drawn as a blank (U+0020), byte 255 is U+00A0.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The PC byte whose glyph is `code_point`, or -1 when there is none. Accepts
// the alternative code points that some tables give for a few glyphs (U+03B2
// for 0xE1, U+2126 for 0xEA...). Control code points (U+0000-U+001F, U+007F,
// U+0080-U+009F) are not glyphs and give -1.
int UnicodeToCp437(char32_t code_point);

// What the terminal shows glyphs in.
enum class Charset : std::uint8_t {
  kUtf8,
  kLatin1,  // a single-byte set: Latin-1 where it has the glyph
  kAscii,   // plain ASCII only
};

// The byte that shows PC byte `byte` on a single-byte terminal: its Latin-1
// byte where Latin-1 has the glyph, else its ASCII stand-in.
char Cp437ToLatin1(std::uint8_t byte);
// A printable ASCII character that looks most like the glyph of `byte`:
// the letter without its accent, a line drawing as - | = or +, a shade or
// block as #.
char Cp437ToAscii(std::uint8_t byte);

// Appends the glyph of PC byte `byte` as a terminal showing `charset` shows
// it: never a control character.
void AppendGlyph(std::string& out, std::uint8_t byte, Charset charset);

// The character set of a terminal that showed a two-byte UTF-8 character
// written at column 1 by moving its cursor to `column`: one cell for UTF-8,
// two for a single-byte set, which is taken as Latin-1 when the locale has
// an 8-bit set and as ASCII when it has only ASCII.
Charset ProbedCharset(int column, bool locale_eight_bit);

// Appends `code_point` to `out` in UTF-8; a surrogate or a value past
// U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace boral
