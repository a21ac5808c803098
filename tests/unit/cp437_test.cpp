/*
 * Checks the code page 437 conversions: byte to Unicode glyph and back, code point to UTF-8 bytes,
 * byte to one printable Latin-1 or ASCII cell, and the charset picked from a terminal probe. The
 * round trip and the lists of extra and unmapped code points together pin down UnicodeToCp437,
 * which returns a byte value or -1 when a code point has none.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace boral {
namespace {

// A slip in the glyph table shows as two bytes with one glyph, or a glyph
// that does not lead back to its byte.
TEST(Cp437Test, EveryByteHasItsOwnGlyphThatLeadsBack) {
  std::set<char32_t> seen;
  // Byte 0 is skipped because it shows as a blank, the same glyph as 0x20, so it would fail both
  // the uniqueness and the round-trip check.
  for (int byte = 1; byte <= 255; ++byte) {
    const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte;
    EXPECT_EQ(UnicodeToCp437(glyph), byte) << "byte " << byte;
  }
}

TEST(Cp437Test, GlyphsOfNoteAndBlanks) {
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0x80), U'\u00C7');
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'\u2591');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'\u00DF');
  EXPECT_EQ(Cp437ToUnicode(0xFE), U'\u25A0');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  // A space has two source bytes, 0x00 and 0x20, and the reverse lookup must pick 0x20.
  EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
}

TEST(Cp437Test, AlternativeCodePointsMapToTheSameByte) {
  const std::pair<char32_t, int> cases[] = {
      {U'\u25C6', 0x04}, {U'\u00A4', 0x0F}, {U'\u25B6', 0x10},
      {U'\u25C0', 0x11}, {U'\u212B', 0x8F}, {U'\u03B2', 0xE1},
      {U'\u03BC', 0xE6}, {U'\u00D8', 0xE8}, {U'\u2126', 0xEA},
      {U'\u00F0', 0xEB}, {U'\u00F8', 0xED}, {U'\u2208', 0xEE},
      {U'\uFFFD', 0xFE},
  };
  // Several code points besides each byte's own glyph reverse to that byte, so the reverse lookup
  // is many-to-one while the forward one stays one-to-one.
  for (const auto& [code_point, byte] : cases) {
    EXPECT_EQ(UnicodeToCp437(code_point), byte)
        << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

// -1 is the no-byte result; it covers C0 and C1 controls, DEL, characters absent from the table
// and 0x110000, one past the last Unicode code point.
TEST(Cp437Test, ControlsAndCharactersOutsideTheTableHaveNoByte) {
  for (const char32_t code_point :
       {U'\0', U'\r', U'\x1f', U'\x7f', U'\x85', U'\u00C0', U'\u20AC',
        U'\U0001F600', char32_t{0x110000}}) {
    EXPECT_EQ(UnicodeToCp437(code_point), -1)
        << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

TEST(Cp437Test, AppendUtf8) {
  std::string out;
  for (const char32_t code_point : {U'A', U'\u00E9', U'\u2302', U'\U0001F600',
                                    char32_t{0xD800}, char32_t{0x110000}}) {
    // Each call appends to out; the surrogate 0xD800 and the out-of-range 0x110000 each append the
    // same three bytes, seen twice at the end of the expected string.
    AppendUtf8(out, code_point);
  }
  EXPECT_EQ(out,
            "A\xc3\xa9\xe2\x8c\x82\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace boral

namespace boral {
namespace {

// On a single-byte terminal every byte is one printable cell: Latin-1's own
// glyph where it has one, a stand-in that looks alike for the rest.
TEST(Cp437Test, SingleByteTerminalsGetLatin1OrAsciiStandIns) {
  struct Case {
    std::uint8_t byte;
    char latin1;
    char ascii;
  };
  const Case cases[] = {
      {'A', 'A', 'A'},     {0x00, ' ', ' '},    {0x01, '@', '@'},
      {0x14, '\xB6', 'P'}, {0x15, '\xA7', 'S'}, {0x7F, '^', '^'},
      {0x82, '\xE9', 'e'}, {0x8E, '\xC4', 'A'}, {0x9B, '\xA2', 'c'},
      {0x9E, 'P', 'P'},    {0xA8, '\xBF', '?'}, {0xB0, '#', '#'},
      {0xB3, '|', '|'},    {0xC4, '-', '-'},    {0xC5, '+', '+'},
      {0xCD, '=', '='},    {0xDB, '#', '#'},    {0xE1, '\xDF', 'B'},
      {0xE6, '\xB5', 'u'}, {0xF8, '\xB0', 'o'}, {0xFD, '\xB2', '2'},
      {0xFF, '\xA0', ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToLatin1(c.byte), c.latin1) << int{c.byte};
    EXPECT_EQ(Cp437ToAscii(c.byte), c.ascii) << int{c.byte};
  }
  // Every byte, not only the table above, must give one printable cell: ASCII within 0x20 to 0x7E,
  // Latin-1 there or at 0xA0 and up, never a control.
  for (int byte = 0; byte <= 255; ++byte) {
    const auto ascii = static_cast<unsigned char>(
        Cp437ToAscii(static_cast<std::uint8_t>(byte)));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << byte;
    const auto latin1 = static_cast<unsigned char>(
        Cp437ToLatin1(static_cast<std::uint8_t>(byte)));
    EXPECT_TRUE((latin1 >= 0x20 && latin1 < 0x7F) || latin1 >= 0xA0) << byte;
  }
}

// Only these pairs are pinned: a first argument of 2 gives UTF-8 whatever the second, while 3 and
// 1 give Latin-1 when the second is true, and 3 gives ASCII when it is false.
TEST(Cp437Test, TheProbeTellsUtf8FromASingleByteSet) {
  EXPECT_EQ(ProbedCharset(2, true), Charset::kUtf8);
  EXPECT_EQ(ProbedCharset(2, false), Charset::kUtf8);
  EXPECT_EQ(ProbedCharset(3, true), Charset::kLatin1);
  EXPECT_EQ(ProbedCharset(3, false), Charset::kAscii);
  // A terminal that printed nothing for the bytes is no UTF-8 one either.
  EXPECT_EQ(ProbedCharset(1, true), Charset::kLatin1);
}

}  // namespace
}  // namespace boral
