#include "console/cp437.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace boral {
namespace {

// The glyph of every byte, in byte order. Entry 0 is never used for display
// (byte 0 is drawn as a blank) nor looked up in reverse.
// clang-format off
constexpr std::array<char16_t, 256> kGlyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
// clang-format on

// Code points that other tables give for a glyph, mapped to the same byte.
constexpr std::pair<char16_t, std::uint8_t> kAlternatives[] = {
    {0x25C6, 0x04}, {0x00A4, 0x0F}, {0x25B6, 0x10}, {0x25C0, 0x11},
    {0x212B, 0x8F}, {0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x00D8, 0xE8},
    {0x2126, 0xEA}, {0x00F0, 0xEB}, {0x00F8, 0xED}, {0x2208, 0xEE},
    {0xFFFD, 0xFE},
};

using ReverseTable = std::array<std::pair<char16_t, std::uint8_t>,
                                255 + std::size(kAlternatives)>;

// Every glyph but byte 0's, and the alternatives, sorted by code point.
ReverseTable BuildReverseTable() {
  // The size is 255 glyph entries (bytes 1-255) plus the alternatives, so every slot is filled and
  // n ends equal to the table's size.
  ReverseTable table{};
  std::size_t n = 0;
  for (std::size_t byte = 1; byte < kGlyphs.size(); ++byte) {
    table[n++] = {kGlyphs[byte], static_cast<std::uint8_t>(byte)};
  }
  for (const auto& alternative : kAlternatives) table[n++] = alternative;
  // Pairs sort by code point, then by byte, which is the order lower_bound in UnicodeToCp437
  // relies on; if a code point appeared twice, the lower byte would be found.
  std::sort(table.begin(), table.end());
  return table;
}

// The ASCII stand-in of every byte outside printable ASCII, 0-31 and 127
// then 128-255, sixteen to a line.
constexpr std::string_view kAsciiLow =
    " @@*****#o#????*"             // 00
    "><|!PS_|^v><L-^v";            // 10
constexpr char kAsciiHouse = '^';  // 7F
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--%%!<>"   // A0
    "###|++++++|+++++"   // B0
    "++++-++++++++=++"   // C0
    "+++++++++++#####"   // D0
    "aBGpSsutFTOd8fen"   // E0
    "=+><()/~o..vn2# ";  // F0
// These sizes keep the indexing in Cp437ToAscii in range: bytes 0-31 index kAsciiLow directly, and
// bytes 128-255 index kAsciiHigh at byte - 0x80.
static_assert(kAsciiLow.size() == 32 && kAsciiHigh.size() == 128);

}  // namespace

char Cp437ToAscii(std::uint8_t byte) {
  if (byte < 0x20) return kAsciiLow[byte];
  if (byte == 0x7F) return kAsciiHouse;
  // For example, byte 0x82 reads kAsciiHigh[2].
  if (byte > 0x7F) return kAsciiHigh[byte - 0x80];
  return static_cast<char>(byte);
}

char Cp437ToLatin1(std::uint8_t byte) {
  const char32_t glyph = Cp437ToUnicode(byte);
  if (glyph >= 0xA0 && glyph <= 0xFF) return static_cast<char>(glyph);
  return Cp437ToAscii(byte);
}

void AppendGlyph(std::string& out, std::uint8_t byte, Charset charset) {
  // Bytes 0x20-0x7E are one byte with the same glyph in CP437, ASCII, Latin-1 and UTF-8, so no
  // charset needs a lookup.
  if (byte >= ' ' && byte < 127) {  // the same in every set
    out += static_cast<char>(byte);
    return;
  }
  switch (charset) {
    case Charset::kUtf8:
      AppendUtf8(out, Cp437ToUnicode(byte));
      break;
    case Charset::kLatin1:
      out += Cp437ToLatin1(byte);
      break;
    case Charset::kAscii:
      out += Cp437ToAscii(byte);
      break;
  }
}

Charset ProbedCharset(int column, bool locale_eight_bit) {
  // Column 2 means the cursor advanced one cell for the two bytes, so the terminal decoded them as
  // one UTF-8 character.
  if (column == 2) return Charset::kUtf8;
  return locale_eight_bit ? Charset::kLatin1 : Charset::kAscii;
}

char32_t Cp437ToUnicode(std::uint8_t byte) {
  // kGlyphs[0] holds 0, so byte 0 is replaced by a blank instead.
  return byte == 0 ? U' ' : kGlyphs[byte];
}

int UnicodeToCp437(char32_t code_point) {
  // Printable ASCII is its own byte, so it needs no search.
  if (code_point >= 0x20 && code_point <= 0x7E)
    return static_cast<int>(code_point);
  // Controls, U+007F-U+009F and anything beyond U+FFFF get -1, since the reverse table only holds
  // 16-bit code points.
  if (code_point < 0xA0 || code_point > 0xFFFF) return -1;
  // Built on the first call; C++ guarantees that a function-local static is initialized only once,
  // even when several threads make the first call.
  static const ReverseTable table = BuildReverseTable();
  const auto wanted = static_cast<char16_t>(code_point);
  const auto it = std::lower_bound(
      table.begin(), table.end(), wanted,
      [](const auto& entry, char16_t value) { return entry.first < value; });
  // Any other code point lands on a different entry or past the end, so it gets -1.
  if (it == table.end() || it->first != wanted) return -1;
  return it->second;
}

void AppendUtf8(std::string& out, char32_t code_point) {
  // Surrogates and values past U+10FFFF cannot be encoded, so they are written as U+FFFD.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = 0xFFFD;
  }
  const auto put = [&out](char32_t bits) {
    // The cast keeps only the low 8 bits; each caller has already masked or shifted the value to
    // fit one byte.
    out.push_back(static_cast<char>(bits));
  };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    // For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // For example, U+263A gives 0xE2, 0x98, 0xBA.
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace boral
