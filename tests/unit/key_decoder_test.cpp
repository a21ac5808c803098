/*
 * Tests KeyDecoder, which turns the bytes a terminal sends into Keystroke values and sets terminal
 * replies apart from typed keys. Most tests go through ExpectKeys, which feeds each case both
 * whole and one byte at a time. It compares results through Describe, so a failure prints key
 * names rather than raw structs. Timing is tested in two ways: Timeout settles whatever is
 * pending, while Feed with a TimePoint, Deadline and Expire test the 50 ms escape wait. Replies
 * are checked both through ParseReply directly and as TakeReplies returns them from the stream.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace boral {
namespace {

using namespace std::string_literals;
using Keys = std::vector<Keystroke>;

// ESC is written "\033" below: a hex escape would swallow a following letter.

Keystroke Ext(Key key, std::uint8_t mods = 0) { return ExtendedKey(key, mods); }
// Function keys are Key::kFunction with the key number carried in the code field, so Fn(5) is F5.
Keystroke Fn(std::uint8_t number, std::uint8_t mods = 0) {
  return ExtendedKey(Key::kFunction, mods, number);
}
// The Esc key by itself is the character 27 with no modifiers, the same thing CharKey(27) gives
// wherever a case expects it.
const Keystroke kEscKey = CharKey(27);
// What the decoder gives for a sequence it consumes but cannot name.
const Keystroke kUnknownKey = ExtendedKey(Key::kUnknown);
// What the decoder gives for a character that has no PC byte, and for invalid UTF-8.
const Keystroke kUnmappableKey = ExtendedKey(Key::kUnmappable);

std::string Describe(const Keys& keys) {
  // Indexed by the numeric value of Key, so the order of these names must follow the enum's order.
  // An index past the end prints "Key?" instead of reading out of bounds.
  static const char* const kNames[] = {
      "Char",     "CtrlTwo",  "Break",      "Up",     "Down",   "Left",
      "Right",    "Home",     "End",        "Insert", "Delete", "PageUp",
      "PageDown", "F",        "ShiftTab",   "Begin",  "PrtSc",  "Pause",
      "Menu",     "Modifier", "Unmappable", "Unknown"};
  std::string text;
  for (const Keystroke& key : keys) {
    const auto index = static_cast<std::size_t>(key.key);
    text += index < std::size(kNames) ? kNames[index] : "Key?";
    // The code is printed for every character key, even code 0. For other keys it is printed only
    // when nonzero: Fn(5) shows as "F(5)", Ext(Key::kUp) as plain "Up".
    if (key.key == Key::kChar || key.code != 0) {
      text += "(" + std::to_string(key.code) + ")";
    }
    if (key.mods & kShift) text += "+Shift";
    if (key.mods & kAlt) text += "+Alt";
    if (key.mods & kCtrl) text += "+Ctrl";
    text += " ";
  }
  return text;
}

// Used as the SCOPED_TRACE label. ESC is named, bytes from space to '~' are kept as they are, and
// any other byte is shown in hex, so "\x7f" prints as "<7F>".
std::string Printable(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1B) {
      text += "ESC ";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char hex[8];
      // Eight bytes hold "<XX>" and its terminator with room to spare, since a byte never needs
      // more than two hex digits.
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      text += hex;
    }
  }
  return text;
}

struct Case {
  std::string bytes;
  Keys keys;
};

// Each case is fed whole and then byte by byte (a sequence split across
// reads at every point); both must give the keys, leave nothing pending and
// take no reply.
void ExpectKeys(const std::vector<Case>& cases, bool utf8 = true) {
  // Both decoders are built fresh for each case, so no pending bytes or replies carry over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.bytes));
    KeyDecoder whole(utf8);
    Keys keys;
    whole.Feed(c.bytes, keys);
    EXPECT_EQ(Describe(keys), Describe(c.keys));
    // Describe shows only the kind, code and modifiers. The == check also covers any other field
    // of Keystroke.
    EXPECT_TRUE(keys == c.keys);
    EXPECT_FALSE(whole.Pending());
    EXPECT_TRUE(whole.TakeReplies().empty());

    // One Feed per byte forces the decoder to keep every partial sequence across calls. The split
    // keys must still match the whole-input result and must leave nothing pending.
    KeyDecoder split(utf8);
    Keys split_keys;
    for (const char byte : c.bytes)
      split.Feed(std::string(1, byte), split_keys);
    EXPECT_EQ(Describe(split_keys), Describe(c.keys)) << "byte by byte";
    EXPECT_FALSE(split.Pending());
  }
}

TEST(KeyDecoderTest, ControlBytesAndAsciiAreCharacterCodes) {
  // The "\0"s literals need the s suffix: built from a plain char pointer, the string would stop
  // at the NUL byte and never contain it.
  ExpectKeys({
      {"\r", {CharKey(13)}},
      {"\x7f", {CharKey(127)}},
      {"\b", {CharKey(8)}},
      {"\x03", {CharKey(3)}},
      {"\t", {CharKey(9)}},
      {"\n", {CharKey(10)}},
      {"\x1c", {CharKey(28)}},  // the Linux console's PrtSc
      {"\0"s, {Ext(Key::kCtrlTwo)}},
      {"a\0b"s, {CharKey('a'), Ext(Key::kCtrlTwo), CharKey('b')}},
      {"Az~ ", {CharKey('A'), CharKey('z'), CharKey('~'), CharKey(' ')}},
  });
}

// xterm, and kitty, foot, Alacritty, WezTerm in their default mode.
TEST(KeyDecoderTest, XtermKeys) {
  // Each of these sequences is a whole key, so nothing may stay pending. Both the CSI form (ESC [)
  // and the SS3 form (ESC O) of a key must decode alike.
  ExpectKeys({
      {"\033[A", {Ext(Key::kUp)}},
      {"\033[B", {Ext(Key::kDown)}},
      {"\033[C", {Ext(Key::kRight)}},
      {"\033[D", {Ext(Key::kLeft)}},
      {"\033OA", {Ext(Key::kUp)}},  // application cursor mode
      {"\033OD", {Ext(Key::kLeft)}},
      {"\033[H", {Ext(Key::kHome)}},
      {"\033[F", {Ext(Key::kEnd)}},
      {"\033OH", {Ext(Key::kHome)}},
      {"\033OF", {Ext(Key::kEnd)}},
      {"\033[2~", {Ext(Key::kInsert)}},
      {"\033[3~", {Ext(Key::kDelete)}},
      {"\033[5~", {Ext(Key::kPageUp)}},
      {"\033[6~", {Ext(Key::kPageDown)}},
      {"\033OP\033OQ\033OR\033OS", {Fn(1), Fn(2), Fn(3), Fn(4)}},
      {"\033[15~\033[17~\033[18~\033[19~", {Fn(5), Fn(6), Fn(7), Fn(8)}},
      {"\033[20~\033[21~\033[23~\033[24~", {Fn(9), Fn(10), Fn(11), Fn(12)}},
      {"\033[13~", {Fn(3)}},  // newer kitty's F3
      {"\033[Z", {Ext(Key::kShiftTab)}},
      {"\033[E", {Ext(Key::kBegin)}},
      {"\033OE", {Ext(Key::kBegin)}},
      {"\033OM", {CharKey(13)}},  // keypad Enter in application keypad mode
      {"\033Op\033Oy\033Oj\033Ok\033Om\033On\033Oo\033OX",
       {CharKey('0'), CharKey('9'), CharKey('*'), CharKey('+'), CharKey('-'),
        CharKey('.'), CharKey('/'), CharKey('=')}},
  });
}

// The second parameter is one plus a bitmask: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta. For example, 6 - 1 =
// 5 gives Shift+Ctrl, and 13 - 1 = 12 gives Meta+Ctrl, reported as Alt+Ctrl.
TEST(KeyDecoderTest, XtermModifierParameter) {
  ExpectKeys({
      {"\033[1;5D", {Ext(Key::kLeft, kCtrl)}},
      {"\033[1;5C", {Ext(Key::kRight, kCtrl)}},
      {"\033[1;5H", {Ext(Key::kHome, kCtrl)}},
      {"\033[1;5F", {Ext(Key::kEnd, kCtrl)}},
      {"\033[1;2H", {Ext(Key::kHome, kShift)}},
      {"\033[1;3A", {Ext(Key::kUp, kAlt)}},
      {"\033[1;4B", {Ext(Key::kDown, kShift | kAlt)}},
      {"\033[1;6A", {Ext(Key::kUp, kShift | kCtrl)}},
      {"\033[1;7A", {Ext(Key::kUp, kAlt | kCtrl)}},
      {"\033[1;8A", {Ext(Key::kUp, kShift | kAlt | kCtrl)}},
      {"\033[1;9A", {Ext(Key::kUp, kAlt)}},  // Meta counts as Alt
      {"\033[1;13A", {Ext(Key::kUp, kCtrl | kAlt)}},
      {"\033[1;5E", {Ext(Key::kBegin, kCtrl)}},
      {"\033[1;2P", {Fn(1, kShift)}},
      {"\033[1;5P", {Fn(1, kCtrl)}},
      {"\033[1;3P", {Fn(1, kAlt)}},
      {"\033[1;2R", {Fn(3, kShift)}},  // shaped like a cursor report
      {"\033[1;5S", {Fn(4, kCtrl)}},
      {"\033[5;5~", {Ext(Key::kPageUp, kCtrl)}},
      {"\033[6;5~", {Ext(Key::kPageDown, kCtrl)}},
      {"\033[2;5~", {Ext(Key::kInsert, kCtrl)}},
      {"\033[3;5~", {Ext(Key::kDelete, kCtrl)}},
      {"\033[3;2~", {Ext(Key::kDelete, kShift)}},
      {"\033[15;2~", {Fn(5, kShift)}},
      {"\033[15;6~", {Fn(5, kShift | kCtrl)}},
      {"\033[24;3~", {Fn(12, kAlt)}},
      {"\033[13;2~", {Fn(3, kShift)}},
      {"\033[1;5Z", {Ext(Key::kShiftTab, kCtrl)}},
  });
}

// tmux panes: xterm's forms, but its own Home and End, and extended keys.
TEST(KeyDecoderTest, TmuxKeys) {
  // The CSI u cases show that Ctrl+Tab keeps its Ctrl flag instead of becoming a plain Tab. Ctrl
  // with a letter folds into the control byte, so Ctrl+Shift+A gives 1 with no modifiers.
  ExpectKeys({
      {"\033[1~", {Ext(Key::kHome)}},
      {"\033[4~", {Ext(Key::kEnd)}},
      {"\033[1;5D", {Ext(Key::kLeft, kCtrl)}},
      {"\033[9;5u", {CharKey(9, kCtrl)}},  // Ctrl+Tab: not a Tab
      {"\033[13;5u", {CharKey(10)}},       // Ctrl+Enter: the PC's 10
      {"\033[49;5u", {CharKey('1', kCtrl)}},
      {"\033[65;6u", {CharKey(1)}},  // Ctrl+Shift+A
  });
}

// In the rxvt forms the final byte carries the modifier: '$' is Shift, '^' is Ctrl and '@' is
// both. Shifted arrows end in a lowercase letter after '[', and Ctrl arrows end in one after 'O'.
TEST(KeyDecoderTest, RxvtKeys) {
  ExpectKeys({
      {"\033[7~", {Ext(Key::kHome)}},
      {"\033[8~", {Ext(Key::kEnd)}},
      {"\033[11~\033[12~\033[13~\033[14~", {Fn(1), Fn(2), Fn(3), Fn(4)}},
      {"\033[7$", {Ext(Key::kHome, kShift)}},
      {"\033[8^", {Ext(Key::kEnd, kCtrl)}},
      {"\033[2@", {Ext(Key::kInsert, kCtrl | kShift)}},
      {"\033[3$", {Ext(Key::kDelete, kShift)}},
      {"\033[5^", {Ext(Key::kPageUp, kCtrl)}},
      {"\033[6$", {Ext(Key::kPageDown, kShift)}},
      {"\033[a", {Ext(Key::kUp, kShift)}},
      {"\033[b", {Ext(Key::kDown, kShift)}},
      {"\033[c", {Ext(Key::kRight, kShift)}},
      {"\033[d", {Ext(Key::kLeft, kShift)}},
      {"\033Oa", {Ext(Key::kUp, kCtrl)}},
      {"\033Oc", {Ext(Key::kRight, kCtrl)}},
      {"\033Od", {Ext(Key::kLeft, kCtrl)}},
      {"\033[11^", {Fn(1, kCtrl)}},
      {"\033[23$", {Fn(11, kShift)}},
      {"\033[25^", {Fn(3, kShift | kCtrl)}},  // Ctrl with Shift+F3's string
      {"\033\033[A", {Ext(Key::kUp, kAlt)}},  // Alt: ESC before the key
      {"\033\033[3$", {Ext(Key::kDelete, kShift | kAlt)}},
  });
}

// "ESC [ [" followed by a letter is a function key here. '[' is also a CSI final byte, so this
// prefix has to be checked before the sequence can be called finished.
TEST(KeyDecoderTest, LinuxConsoleKeys) {
  ExpectKeys({
      {"\033[[A\033[[B\033[[C\033[[D\033[[E",
       {Fn(1), Fn(2), Fn(3), Fn(4), Fn(5)}},
      {"\033[1~", {Ext(Key::kHome)}},
      {"\033[4~", {Ext(Key::kEnd)}},
      {"\033[P", {Ext(Key::kPause)}},
      // Shift+F1 and Shift+F2 send F11 and F12; Shift+F3..F10 F13..F20.
      {"\033[23~\033[24~", {Fn(11), Fn(12)}},
      {"\033[25~\033[26~\033[28~\033[29~",
       {Fn(3, kShift), Fn(4, kShift), Fn(5, kShift), Fn(6, kShift)}},
      {"\033[31~\033[32~\033[33~\033[34~",
       {Fn(7, kShift), Fn(8, kShift), Fn(9, kShift), Fn(10, kShift)}},
  });
}

// Kitty sends CSI code;modifiers;text u, with any event type after a colon. 133 - 1 = 132 is 128 +
// 4; the 128 bit is masked off, leaving Ctrl. When a third field gives the text, that text decides
// the character, as the Caps Lock case shows. Event type 3, a release, produces no key at all.
TEST(KeyDecoderTest, KittyProtocolKeys) {
  ExpectKeys({
      {"\033[27u", {kEscKey}},
      {"\033[27;3u", {CharKey(27, kAlt)}},
      {"\033[13u\033[9u\033[127u", {CharKey(13), CharKey(9), CharKey(127)}},
      {"\033[127;5u", {CharKey(8)}},  // Ctrl+Backspace, as legacy sends it
      {"\033[9;2u", {Ext(Key::kShiftTab)}},
      {"\033[97;;97u", {CharKey('a')}},
      {"\033[97;2;65u", {CharKey('A')}},
      {"\033[97;2u", {CharKey('A')}},
      {"\033[49:33;2u", {CharKey('!')}},   // Shift+1 with its shifted key
      {"\033[97;65;65u", {CharKey('A')}},  // Caps Lock: the text decides
      {"\033[233;;233u", {CharKey(0x82)}},
      {"\033[8364;;8364u", {kUnmappableKey}},
      {"\033[99;5u", {CharKey(3)}},
      {"\033[97;3u", {CharKey('a', kAlt)}},
      {"\033[120;7u", {CharKey(24, kAlt)}},
      {"\033[32;5u\033[50;5u", {Ext(Key::kCtrlTwo), Ext(Key::kCtrlTwo)}},
      {"\033[91;5u\033[92;5u\033[93;5u",
       {CharKey(27), CharKey(28), CharKey(29)}},
      {"\033[54;6u\033[45;5u", {CharKey(30), CharKey(31)}},
      {"\033[57441u", {Ext(Key::kModifier)}},
      {"\033[57443;3u", {Ext(Key::kModifier, kAlt)}},
      {"\033[57358u", {ExtendedKey(Key::kModifier, 0, kCapsLockKey)}},
      {"\033[57360;5u", {ExtendedKey(Key::kModifier, kCtrl, kNumLockKey)}},
      {"\033[57361u", {Ext(Key::kPrintScreen)}},
      {"\033[57361;5u", {Ext(Key::kPrintScreen, kCtrl)}},
      {"\033[57362u", {Ext(Key::kPause)}},
      {"\033[57362;5u", {Ext(Key::kBreak)}},
      {"\033[57363;129u", {Ext(Key::kMenu)}},  // Num Lock bit masked
      {"\033[57414;129u", {CharKey(13)}},      // keypad Enter
      {"\033[57400;129;49u", {CharKey('1')}},
      {"\033[57400u\033[57412u", {CharKey('1'), CharKey('-')}},
      {"\033[57417u\033[57427u", {Ext(Key::kLeft), Ext(Key::kBegin)}},
      {"\033[57376u", {kUnknownKey}},  // F13: no PC key
      {"\033[1;133D", {Ext(Key::kLeft, kCtrl)}},
      {"\033[1;1:2A", {Ext(Key::kUp)}},  // repeat
      // Releases give nothing.
      {"\033[97;1:3u\033[57441;2:3u\033[1;1:3A\033[3;1:3~", {}},
      {"\033[27u\033[27;1:3ux", {kEscKey, CharKey('x')}},
  });
}

// ESC [ P decodes one way while the kitty protocol is in use and another way once it is switched
// off. So the meaning follows the decoder's state at the time of each Feed, not at the time of
// construction.
TEST(KeyDecoderTest, KittyProtocolSendsF1WhereTheConsoleSendsPause) {
  KeyDecoder decoder(true);
  decoder.UseKittyProtocol(true);
  Keys keys;
  decoder.Feed("\033[P\033[1;2P", keys);
  decoder.UseKittyProtocol(false);
  decoder.Feed("\033[P", keys);
  EXPECT_EQ(Describe(keys), Describe({Fn(1), Fn(1, kShift), Ext(Key::kPause)}));
}

// CSI 27;modifiers;code ~ goes through the same folding as the CSI u form. Ctrl+a becomes 1, and
// Ctrl+Enter becomes 10.
TEST(KeyDecoderTest, XtermModifyOtherKeys) {
  ExpectKeys({
      {"\033[27;5;97~", {CharKey(1)}},
      {"\033[27;5;49~", {CharKey('1', kCtrl)}},
      {"\033[27;5;9~", {CharKey(9, kCtrl)}},
      {"\033[27;5;13~", {CharKey(10)}},
      {"\033[27;2;13~", {CharKey(13)}},
      {"\033[27;6;65~", {CharKey(1)}},
      {"\033[27;3;97~", {CharKey('a', kAlt)}},
      {"\033[27;2;124~", {CharKey('|')}},
  });
}

// An ESC followed by a byte that starts no sequence is Alt plus the key that byte decodes to. The
// key may be a control byte, NUL, or a whole multibyte UTF-8 character.
TEST(KeyDecoderTest, EscapeBeforeAKeyIsAlt) {
  ExpectKeys({
      {"\033a\033A\0331",
       {CharKey('a', kAlt), CharKey('A', kAlt), CharKey('1', kAlt)}},
      {"\033-\033=", {CharKey('-', kAlt), CharKey('=', kAlt)}},
      {"\033\x7f\033\r", {CharKey(127, kAlt), CharKey(13, kAlt)}},
      {"\033\x18", {CharKey(24, kAlt)}},
      {"\033\0"s, {Ext(Key::kCtrlTwo, kAlt)}},
      {"\033\xc3\xa9", {CharKey(0x82, kAlt)}},
      // Esc pressed twice, held back and sent together by tmux.
      {"\033\033x", {kEscKey, kEscKey, CharKey('x')}},
      {"\033\033[1;5D", {Ext(Key::kLeft, kCtrl | kAlt)}},
      {"\033\033OP", {Fn(1, kAlt)}},
      {"\033\033[\r", {kEscKey, CharKey('[', kAlt), CharKey(13)}},
  });
}

// Each character decodes to a single PC byte or to kUnmappableKey; a multibyte UTF-8 character
// never produces more than one key.
TEST(KeyDecoderTest, Utf8CharactersBecomePcBytes) {
  ExpectKeys({
      {"\xc3\xa9", {CharKey(0x82)}},                         // é
      {"\xc3\x9f\xce\xb2", {CharKey(0xE1), CharKey(0xE1)}},  // ß, and β
      {"\xc2\xa0", {CharKey(0xFF)}},
      {"\xe2\x96\x91", {CharKey(0xB0)}},   // light shade, 3 bytes
      {"\xe2\x82\xac", {kUnmappableKey}},  // €
      {"\xf0\x9f\x98\x80", {kUnmappableKey}},
      // Glyphs of control codes would act as editing keys: § is 21, Ctrl+U.
      {"\xc2\xa7\xe2\x98\xba\xe2\x8c\x82",
       {kUnmappableKey, kUnmappableKey, kUnmappableKey}},
      {"\xc2\x85", {kUnknownKey}},  // a C1 control
  });
}

// A bad sequence yields kUnmappableKey and stops where it breaks. The byte that broke it, such as
// 'a' or an ESC, is then decoded afresh.
TEST(KeyDecoderTest, InvalidUtf8IsNeverTyped) {
  ExpectKeys({
      {"\xc0\xaf", {kUnmappableKey}},          // overlong '/'
      {"\xe0\x80\xaf", {kUnmappableKey}},      // overlong, three bytes
      {"\xed\xa0\x80", {kUnmappableKey}},      // a surrogate
      {"\xf4\x90\x80\x80", {kUnmappableKey}},  // past U+10FFFF
      {"\x80\xff", {kUnmappableKey, kUnmappableKey}},
      {"\xc3"s + "a", {kUnmappableKey, CharKey('a')}},
      {"\xe2\x82\033[A", {kUnmappableKey, Ext(Key::kUp)}},
  });
}

// A single-byte terminal sends Latin-1; what the PC set lacks (C1
// controls, the currency sign, whose PC glyph is a control) has no byte.
TEST(KeyDecoderTest, WithoutUtf8HighBytesAreLatin1) {
  // With utf8 false, each high byte is a character by itself, so "\xc4\xd1" gives two keys.
  ExpectKeys({{"\xe9", {CharKey(0x82)}},
              {"\xc4\xd1", {CharKey(0x8E), CharKey(0xA5)}},
              {"\x80\xa4", {kUnmappableKey, kUnmappableKey}},
              {"\033\xe9", {CharKey(0x82, kAlt)}}},
             /*utf8=*/false);
}

// The probe's cursor report says how the typed text after it is read; the
// text before it was read as the locale has it.
TEST(KeyDecoderTest, TheProbesAnswerSetsTheTypedCharacterSet) {
  struct ProbeCase {
    std::string bytes;
    int column;
    std::vector<Keystroke> keys;
  };
  const ProbeCase cases[] = {
      {"\033[1;2R\xc3\xa9", 2, {CharKey(0x82)}},
      {"\033[1;3R\xe9", 3, {CharKey(0x82)}},
      {"\xe9\033[1;2R\xc3\xa9", 2, {CharKey(0x82), CharKey(0x82)}},
      {"\033[12;2R\xc3\xa9", 2, {CharKey(0x82)}},
  };
  // The decoder starts out single-byte and is told to probe. The column of the one cursor report
  // it then expects picks how later text is read: column 2 gives UTF-8, column 3 single bytes, and
  // the row plays no part.
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(Printable(c.bytes));
    KeyDecoder decoder(false);
    decoder.ProbeCharset();
    Keys keys;
    decoder.Feed(c.bytes, keys);
    EXPECT_EQ(Describe(keys), Describe(c.keys));
    const std::vector<Reply> replies = decoder.TakeReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, Reply::Kind::kCursorPosition);
    EXPECT_EQ(replies[0].column, c.column);
    // Only one report answers the probe: the next is F3 with modifiers.
    keys.clear();
    decoder.Feed("\033[1;2R", keys);
    EXPECT_EQ(Describe(keys), Describe({Fn(3, kShift)})) << "not a reply";
  }
}

TEST(KeyDecoderTest, UnknownAndMalformedSequencesAreConsumedWhole) {
  // Parameter and string lengths chosen long enough to check how over-long sequences are handled.
  const std::string long_parameters(100, '1');
  const std::string long_string(300, 'a');
  ExpectKeys({
      {"\033[99~x", {kUnknownKey, CharKey('x')}},
      {"\033[2A\033[1;0A\033[1;300A", {kUnknownKey, kUnknownKey, kUnknownKey}},
      {"\033[1;5:9A", {kUnknownKey}},                  // no such event type
      {"\033[<0;1;1Mx", {kUnknownKey, CharKey('x')}},  // a mouse report
      {"\033[1;2$3~", {kUnknownKey}},
      {"\033[1x", {kUnknownKey}},  // 'x' is a final byte
      {"\033[200~", {kUnknownKey}},
      {"\033Oz", {kUnknownKey}},
      {"\033[[Z", {kUnknownKey}},
      // Interrupted: the part so far is dropped, the byte decoded afresh.
      {"\033[1\x01", {kUnknownKey, CharKey(1)}},
      {"\033[1;5\r", {kUnknownKey, CharKey(13)}},
      {"\033[1;5\033[B", {kUnknownKey, Ext(Key::kDown)}},
      {"\033[[\r", {kUnknownKey, CharKey(13)}},
      {"\033]ab\x01", {kUnknownKey, CharKey(1)}},
      // An introducer followed by no sequence at all is Alt with it.
      {"\033[\r\033O\x7f",
       {CharKey('[', kAlt), CharKey(13), CharKey('O', kAlt), CharKey(127)}},
      {"\033P\r", {CharKey('P', kAlt), CharKey(13)}},
      // Over-long: one unknown key, the rest swallowed to its end.
      {"\033[" + long_parameters + "Ax", {kUnknownKey, CharKey('x')}},
      {"\033[" + long_parameters + "\r", {kUnknownKey, CharKey(13)}},
      {"\033P" + long_string + "\033\\x", {kUnknownKey, CharKey('x')}},
      {"\033]" + long_string + "\a\033[A", {kUnknownKey, Ext(Key::kUp)}},
  });
}

struct TimeoutCase {
  std::string bytes;
  Keys before;  // given by Feed
  Keys after;   // given by Timeout
};

// A pending sequence that never finishes is settled by Timeout. A bare introducer becomes Alt plus
// that byte, a half-read sequence becomes kUnknownKey, and a half-read UTF-8 character becomes
// kUnmappableKey.
TEST(KeyDecoderTest, TimeoutSettlesWhatIsPending) {
  const std::vector<TimeoutCase> cases = {
      {"\033", {}, {kEscKey}},
      {"a\033", {CharKey('a')}, {kEscKey}},
      {"\033[", {}, {CharKey('[', kAlt)}},
      {"\033O", {}, {CharKey('O', kAlt)}},
      {"\033P", {}, {CharKey('P', kAlt)}},
      {"\033]", {}, {CharKey(']', kAlt)}},
      {"\033\033", {}, {kEscKey, kEscKey}},
      {"\033[1;5", {}, {kUnknownKey}},
      {"\033[[", {}, {kUnknownKey}},
      {"\033P1$r", {}, {kUnknownKey}},
      {"\033]11;rgb\033", {}, {kUnknownKey, kEscKey}},
      {"\xc3", {}, {kUnmappableKey}},
      {"\xe2\x82", {}, {kUnmappableKey}},
      {"\033\xc3", {}, {kUnmappableKey}},
      {"\033[" + std::string(100, '1'), {kUnknownKey}, {}},
  };
  // In the last case Feed has already emitted kUnknownKey for the over-long sequence, yet the
  // decoder is still pending while it swallows the rest; Timeout then adds nothing.
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(Printable(c.bytes));
    KeyDecoder decoder(true);
    Keys keys;
    decoder.Feed(c.bytes, keys);
    EXPECT_EQ(Describe(keys), Describe(c.before));
    EXPECT_TRUE(decoder.Pending());
    keys.clear();
    decoder.Timeout(keys);
    EXPECT_EQ(Describe(keys), Describe(c.after));
    EXPECT_FALSE(decoder.Pending());
    // Nothing is left over: the next byte is a key of its own.
    keys.clear();
    decoder.Feed("1", keys);
    EXPECT_EQ(Describe(keys), Describe({CharKey('1')}));
  }
}

// The first Feed gives 'x' at once and holds back "\033[1;". The second finishes Ctrl+Left but
// leaves a UTF-8 lead byte pending, and the third completes that character.
TEST(KeyDecoderTest, SequenceSplitAcrossReadsWaitsForTheRest) {
  KeyDecoder decoder(true);
  Keys keys;
  decoder.Feed("x\033[1;", keys);
  EXPECT_EQ(Describe(keys), Describe({CharKey('x')}));
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("5D\xc3", keys);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("\xa9", keys);
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(Describe(keys),
            Describe({CharKey('x'), Ext(Key::kLeft, kCtrl), CharKey(0x82)}));
}

std::vector<std::string> ReplyBytes(const std::vector<Reply>& replies) {
  std::vector<std::string> bytes;
  for (const Reply& reply : replies) bytes.push_back(reply.bytes);
  return bytes;
}

TEST(KeyDecoderTest, RepliesAreTakenApartFromKeys) {
  KeyDecoder decoder(true);
  Keys keys;
  // Replies are pulled out of the stream between keys. 'a' and 'b' still come through as keys
  // around the "\033[?62;c" reply.
  decoder.Feed("a\033[?0u\033[?62;cb", keys);
  decoder.Feed("\033P>|XTerm(379)\033\\\033P1$r0m\033\\", keys);
  decoder.Feed("\033]11;rgb:0000/0000/0000\a\033]10;?\033\\", keys);
  decoder.Feed("\033[?2004;2$y\033[0n\033[?64;1;2c", keys);
  // An ESC typed just before a reply's own ESC must become the Esc key; it must not turn the reply
  // into an Alt sequence.
  decoder.Feed("\033\033[?1;2c", keys);  // Esc typed just before a reply
  EXPECT_EQ(Describe(keys), Describe({CharKey('a'), CharKey('b'), kEscKey}));
  // The replies keep their arrival order and their exact bytes, whatever their introducer (CSI,
  // DCS or OSC) and terminator (BEL or ESC \).
  EXPECT_EQ(
      ReplyBytes(decoder.TakeReplies()),
      (std::vector<std::string>{
          "\033[?0u", "\033[?62;c", "\033P>|XTerm(379)\033\\",
          "\033P1$r0m\033\\", "\033]11;rgb:0000/0000/0000\a", "\033]10;?\033\\",
          "\033[?2004;2$y", "\033[0n", "\033[?64;1;2c", "\033[?1;2c"}));
  EXPECT_TRUE(decoder.TakeReplies().empty());
}

TEST(KeyDecoderTest, CursorReportOnlyWhileExpected) {
  KeyDecoder decoder(true);
  Keys keys;
  // A cursor report that nobody asked for is read as a key. "\033[1;5R" fits the modified-F3 form
  // and becomes Ctrl+F3, while "\033[12;40R" fits no key and becomes kUnknownKey.
  decoder.Feed("\033[1;5R\033[12;40R", keys);
  EXPECT_EQ(Describe(keys), Describe({Fn(3, kCtrl), kUnknownKey}));
  EXPECT_TRUE(decoder.TakeReplies().empty());

  keys.clear();
  decoder.ExpectCursorReport(true);
  decoder.Feed("x\033[1;5R", keys);
  // Taking the report ends the expectation: the same bytes are Ctrl+F3 now.
  decoder.Feed("\033[1;5R", keys);
  EXPECT_EQ(Describe(keys), Describe({CharKey('x'), Fn(3, kCtrl)}));
  EXPECT_EQ(ReplyBytes(decoder.TakeReplies()),
            std::vector<std::string>{"\033[1;5R"});
}

TEST(KeyDecoderTest, RepliesComeTyped) {
  using Kind = Reply::Kind;
  const struct {
    std::string bytes;
    Kind kind;
    int row, column, style;
  } cases[] = {
      {"\033[12;40R", Kind::kCursorPosition, 12, 40, 0},
      {"\033[?62;22c", Kind::kDeviceAttributes, 0, 0, 0},
      {"\033[>41;379;0c", Kind::kDeviceAttributes, 0, 0, 0},
      {"\033P1$r2 q\033\\", Kind::kCursorStyle, 0, 0, 2},
      {"\033P1$r0m\033\\", Kind::kOther, 0, 0, 0},    // not the style
      {"\033P1$r-1 q\033\\", Kind::kOther, 0, 0, 0},  // no such style
      {"\033P0$r\033\\", Kind::kOther, 0, 0, 0},      // refused
      {"\033[12R", Kind::kOther, 0, 0, 0},            // no column
      {"\033[?2004;2$y", Kind::kOther, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The four fields other than the kind stay 0 unless the kind carries them, and bytes is kept
    // exactly as given.
    const Reply reply = ParseReply(c.bytes);
    EXPECT_EQ(reply.kind, c.kind) << Printable(c.bytes);
    EXPECT_EQ(reply.row, c.row) << Printable(c.bytes);
    EXPECT_EQ(reply.column, c.column) << Printable(c.bytes);
    EXPECT_EQ(reply.style, c.style) << Printable(c.bytes);
    EXPECT_EQ(reply.bytes, c.bytes);
  }

  // The same replies as the decoder meets them in the stream.
  KeyDecoder decoder(true);
  Keys keys;
  // The style, position and device-attribute replies are fed back to back and none of them leaks
  // out as a key. The cursor report is taken only because it was expected.
  decoder.ExpectCursorReport(true);
  decoder.Feed("\033P1$r4 q\033\\\033[3;7R\033[?1;2c", keys);
  EXPECT_TRUE(keys.empty());
  const std::vector<Reply> replies = decoder.TakeReplies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].kind, Kind::kCursorStyle);
  EXPECT_EQ(replies[0].style, 4);
  EXPECT_EQ(replies[1].kind, Kind::kCursorPosition);
  EXPECT_EQ((std::pair(replies[1].row, replies[1].column)), std::pair(3, 7));
  EXPECT_EQ(replies[2].kind, Kind::kDeviceAttributes);
}

// The escape timeout counts from the last byte read, on the time the
// decoder is given.
TEST(KeyDecoderTest, ALoneEscWaitsFiftyMillisecondsAfterItsLastByte) {
  using std::chrono::milliseconds;
  // A fixed point in time, so each deadline can be checked exactly. The wait is 50 ms counted from
  // the last byte fed.
  const KeyDecoder::TimePoint start{std::chrono::seconds(100)};
  KeyDecoder decoder(true);
  Keys keys;
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
  decoder.Feed("\033", start, keys);
  EXPECT_EQ(decoder.Deadline(), start + milliseconds(50));
  // At 49 ms the ESC is still pending. At exactly 50 ms it is given as the Esc key and the
  // deadline clears.
  decoder.Expire(start + milliseconds(49), keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.Pending());
  decoder.Expire(start + milliseconds(50), keys);
  EXPECT_EQ(Describe(keys), Describe({kEscKey}));
  EXPECT_EQ(decoder.Deadline(), std::nullopt);

  // A sequence whose bytes keep coming waits from its latest byte.
  keys.clear();
  decoder.Feed("\033[", start + milliseconds(100), keys);
  decoder.Feed("1;5", start + milliseconds(140), keys);
  // The last bytes came at 140 ms, so the deadline moved from 150 to 190 and 189 is still inside
  // it. "D" then completes Ctrl+Left instead of the sequence being cut short.
  decoder.Expire(start + milliseconds(189), keys);
  EXPECT_TRUE(keys.empty());
  decoder.Feed("D", start + milliseconds(189), keys);
  EXPECT_EQ(Describe(keys), Describe({Ext(Key::kLeft, kCtrl)}));
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoderTest, EveryByteIsAccountedFor) {
  const std::string input =
      "ab\033[1;5D\033[?62;c\033[97;1:3u\xc3\xa9\033[999~\033[1\r\033";
  KeyDecoder decoder(true);
  Keys keys;
  decoder.Feed(input, keys);
  // ConsumedBytes counts only bytes already settled into keys or replies. The final ESC is still
  // pending, so the count is one short until Timeout settles it.
  EXPECT_EQ(decoder.ConsumedBytes(), input.size() - 1);  // the last ESC waits
  decoder.Timeout(keys);
  EXPECT_EQ(decoder.ConsumedBytes(), input.size());
}

}  // namespace
}  // namespace boral
