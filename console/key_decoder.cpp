#include "console/key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "console/cp437.h"

namespace boral {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
// Longest key sequence kept; no key needs more. The rest of a longer one is
// swallowed without being kept.
constexpr std::size_t kMaxSequence = 64;
// Replies in strings (a terminal's name and version) can run longer.
constexpr std::size_t kMaxString = 256;
// Parameters are clamped here: no key or modifier number comes near it.
constexpr int kMaxValue = 9'999'999;

// What follows a sequence cut at its cap: '[' the rest of a CSI or SS3
// sequence, ']' the rest of a DCS or OSC string.
constexpr char kCutSequence = '[';
constexpr char kCutString = ']';

constexpr Keystroke kUnknownKey = ExtendedKey(Key::kUnknown);
constexpr Keystroke kUnmappableKey = ExtendedKey(Key::kUnmappable);

enum class Origin : std::uint8_t {
  kText,        // a byte or a UTF-8 character, maybe after ESC
  kSequence,    // a whole escape sequence
  kIntroducer,  // ESC [, ESC O, ESC P or ESC ] that began no sequence
  kReply,       // a terminal's answer: its bytes go to the replies
};

// One step of decoding: the bytes it takes and what they give.
struct Unit {
  std::size_t length = 0;  // 0: more bytes are needed to decide
  Origin origin = Origin::kText;
  std::vector<Keystroke> keys;
  char cut = 0;  // kCutSequence or kCutString when cut at the cap
};

Unit Text(std::size_t length, Keystroke key) {
  return {length, Origin::kText, {key}};
}
Unit Sequence(std::size_t length, std::vector<Keystroke> keys) {
  return {length, Origin::kSequence, std::move(keys)};
}
Unit Unknown(std::size_t length) { return Sequence(length, {kUnknownKey}); }
Unit Introducer(char introducer) {
  return {2,
          Origin::kIntroducer,
          {CharKey(static_cast<std::uint8_t>(introducer), kAlt)}};
}
Unit ReplyUnit(std::size_t length) { return {length, Origin::kReply, {}}; }
Unit Overlong(std::size_t length, char cut) {
  Unit unit = Unknown(length);
  unit.cut = cut;
  return unit;
}

bool IsParameterOrIntermediate(std::uint8_t c) {
  return c >= 0x20 && c <= 0x3F;
}
bool IsFinal(std::uint8_t c) { return c >= 0x40 && c <= 0x7E; }
bool IsPrintable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::uint8_t Without(std::uint8_t mods, std::uint8_t bit) {
  return static_cast<std::uint8_t>(mods & ~bit);
}

Keystroke WithAlt(Keystroke key, bool alt) {
  if (alt && key.key != Key::kUnknown && key.key != Key::kUnmappable) {
    key.mods |= kAlt;
  }
  return key;
}

// A typed character. One whose PC byte is a control code (the glyphs of
// 1-31 and 127, such as the section sign at 21) would act as an editing
// command, so it counts as having no byte.
Keystroke TypedKey(char32_t code_point) {
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return kUnmappableKey;
  const int byte = UnicodeToCp437(code_point);
  if (byte < 0x20 || byte == 0x7F) return kUnmappableKey;
  return CharKey(static_cast<std::uint8_t>(byte));
}

// ---------------------------------------------------------------------------
// Parameters of a control sequence

struct Params {
  char marker = 0;  // '<', '=', '>' or '?' before the numbers
  std::string_view intermediates;
  std::vector<std::vector<int>> fields;  // fields by ';', sub-fields by ':'

  // -1 when omitted.
  int Get(std::size_t field, std::size_t sub = 0) const {
    if (field >= fields.size() || sub >= fields[field].size()) return -1;
    return fields[field][sub];
  }
  std::size_t Subs(std::size_t field) const {
    return field < fields.size() ? fields[field].size() : 0;
  }
};

// The bytes between the introducer and the final byte.
std::optional<Params> ParseParams(std::string_view body) {
  Params params;
  std::size_t begin = 0;
  if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
    params.marker = body[begin++];
  }
  std::size_t end = body.size();
  while (end > begin && body[end - 1] >= 0x20 && body[end - 1] <= 0x2F) --end;
  params.intermediates = body.substr(end);
  if (end == begin) return params;
  params.fields.push_back({-1});
  for (const char c : body.substr(begin, end - begin)) {
    if (IsDigit(c)) {
      int& value = params.fields.back().back();
      value = std::min(kMaxValue, std::max(value, 0) * 10 + (c - '0'));
    } else if (c == ';') {
      params.fields.push_back({-1});
    } else if (c == ':') {
      params.fields.back().push_back(-1);
    } else {
      return std::nullopt;  // a marker or an intermediate out of place
    }
  }
  return params;
}

struct Modifiers {
  std::uint8_t mods = 0;
  bool release = false;
};

// "m[:event]": m - 1 holds Shift 1, Alt 2, Ctrl 4; xterm's Meta 8 and kitty's
// Meta 32 count as Alt; kitty's Hyper 16 and the Caps and Num Lock bits (64,
// 128) are ignored. Event 3 is a key release.
std::optional<Modifiers> DecodeModifiers(const Params& params,
                                         std::size_t field) {
  if (params.Subs(field) > 2) return std::nullopt;
  int m = params.Get(field, 0);
  int event = params.Get(field, 1);
  if (m == -1) m = 1;
  if (event == -1) event = 1;
  if (m < 1 || m > 256 || event < 1 || event > 3) return std::nullopt;
  const unsigned bits = static_cast<unsigned>(m - 1);
  Modifiers result;
  if (bits & 1) result.mods |= kShift;
  if (bits & (2 | 8 | 32)) result.mods |= kAlt;
  if (bits & 4) result.mods |= kCtrl;
  result.release = event == 3;
  return result;
}

Unit KeyUnit(std::size_t length, Keystroke key, bool release) {
  return release ? Sequence(length, {}) : Sequence(length, {key});
}

// ---------------------------------------------------------------------------
// Key tables

struct LetterKey {
  char final_byte;
  Key key;
  std::uint8_t code;
};

// CSI 1 ; m X and SS3 X.
constexpr LetterKey kLetterKeys[] = {
    {'A', Key::kUp, 0},       {'B', Key::kDown, 0},
    {'C', Key::kRight, 0},    {'D', Key::kLeft, 0},
    {'H', Key::kHome, 0},     {'F', Key::kEnd, 0},
    {'E', Key::kBegin, 0},    {'P', Key::kFunction, 1},
    {'Q', Key::kFunction, 2}, {'R', Key::kFunction, 3},
    {'S', Key::kFunction, 4},
};

struct NumberedKey {
  int number;
  Key key;
  std::uint8_t code;
  std::uint8_t mods;
};

// CSI n ; m ~ (and rxvt's CSI n $ / ^ / @). 1 and 4 are tmux's and the Linux
// console's Home and End, 7 and 8 rxvt's, 11-14 rxvt's and kitty's F1-F4.
// 25-34 are F13-F20, which the Linux console sends for Shift+F3..Shift+F10
// (Shift+F1 and Shift+F2 give F11 and F12 and cannot be told apart).
constexpr NumberedKey kNumberedKeys[] = {
    {1, Key::kHome, 0, 0},           {2, Key::kInsert, 0, 0},
    {3, Key::kDelete, 0, 0},         {4, Key::kEnd, 0, 0},
    {5, Key::kPageUp, 0, 0},         {6, Key::kPageDown, 0, 0},
    {7, Key::kHome, 0, 0},           {8, Key::kEnd, 0, 0},
    {11, Key::kFunction, 1, 0},      {12, Key::kFunction, 2, 0},
    {13, Key::kFunction, 3, 0},      {14, Key::kFunction, 4, 0},
    {15, Key::kFunction, 5, 0},      {17, Key::kFunction, 6, 0},
    {18, Key::kFunction, 7, 0},      {19, Key::kFunction, 8, 0},
    {20, Key::kFunction, 9, 0},      {21, Key::kFunction, 10, 0},
    {23, Key::kFunction, 11, 0},     {24, Key::kFunction, 12, 0},
    {25, Key::kFunction, 3, kShift}, {26, Key::kFunction, 4, kShift},
    {28, Key::kFunction, 5, kShift}, {29, Key::kFunction, 6, kShift},
    {31, Key::kFunction, 7, kShift}, {32, Key::kFunction, 8, kShift},
    {33, Key::kFunction, 9, kShift}, {34, Key::kFunction, 10, kShift},
};

// The kitty protocol's own key numbers for keys that type nothing.
constexpr NumberedKey kKittyKeys[] = {
    {57358, Key::kModifier, kCapsLockKey, 0},
    {57359, Key::kModifier, kScrollLockKey, 0},
    {57360, Key::kModifier, kNumLockKey, 0},
    {57361, Key::kPrintScreen, 0, 0},
    {57362, Key::kPause, 0, 0},
    {57363, Key::kMenu, 0, 0},
    {57417, Key::kLeft, 0, 0},
    {57418, Key::kRight, 0, 0},
    {57419, Key::kUp, 0, 0},
    {57420, Key::kDown, 0, 0},
    {57421, Key::kPageUp, 0, 0},
    {57422, Key::kPageDown, 0, 0},
    {57423, Key::kHome, 0, 0},
    {57424, Key::kEnd, 0, 0},
    {57425, Key::kInsert, 0, 0},
    {57426, Key::kDelete, 0, 0},
    {57427, Key::kBegin, 0, 0},
};
constexpr int kKittyFirstModifierKey = 57441;  // left Shift
constexpr int kKittyLastModifierKey = 57454;   // ISO level 5 shift

// Keypad keys that type: 57399-57408 are the digits, then these.
constexpr int kKittyKeypadZero = 57399;
constexpr std::pair<int, int> kKittyKeypadTyping[] = {
    {57409, '.'}, {57410, '/'},  {57411, '*'}, {57412, '-'},
    {57413, '+'}, {57414, '\r'}, {57415, '='}, {57416, ','},
};

// Ctrl with a character key, as xterm sends it.
constexpr std::pair<char, std::uint8_t> kControlCodes[] = {
    {' ', 0},  {'2', 0},  {'@', 0},  {'[', 27},  {'3', 27},  {'\\', 28},
    {'4', 28}, {']', 29}, {'5', 29}, {'^', 30},  {'6', 30},  {'_', 31},
    {'7', 31}, {'/', 31}, {'-', 31}, {'8', 127}, {'?', 127},
};

template <typename Table>
const NumberedKey* FindNumbered(const Table& table, int number) {
  const auto it = std::find_if(
      std::begin(table), std::end(table),
      [number](const NumberedKey& entry) { return entry.number == number; });
  return it == std::end(table) ? nullptr : &*it;
}

Keystroke NumberedKeystroke(const NumberedKey& entry, std::uint8_t mods) {
  return ExtendedKey(entry.key, entry.mods | mods, entry.code);
}

// ---------------------------------------------------------------------------
// Character keys of the kitty protocol, modifyOtherKeys and tmux

Keystroke ControlKey(int character) {
  if ((character >= 'a' && character <= 'z') ||
      (character >= 'A' && character <= 'Z')) {
    return CharKey(static_cast<std::uint8_t>(character & 0x1F));
  }
  for (const auto& [c, code] : kControlCodes) {
    if (c != character) continue;
    return code == 0 ? ExtendedKey(Key::kCtrlTwo) : CharKey(code);
  }
  Keystroke key = TypedKey(static_cast<char32_t>(character));
  if (key.key == Key::kChar) key.mods |= kCtrl;  // Ctrl+1 and the like
  return key;
}

Keystroke KittyFunctionalKey(int code, std::uint8_t mods) {
  if (code >= kKittyFirstModifierKey && code <= kKittyLastModifierKey) {
    return ExtendedKey(Key::kModifier, mods);
  }
  const NumberedKey* entry = FindNumbered(kKittyKeys, code);
  if (entry == nullptr) return kUnknownKey;
  if (entry->key == Key::kPause && (mods & kCtrl)) {
    return ExtendedKey(Key::kBreak, Without(mods, kCtrl));
  }
  return NumberedKeystroke(*entry, mods);
}

int KeypadCharacter(int code) {
  if (code >= kKittyKeypadZero && code < kKittyKeypadZero + 10) {
    return '0' + code - kKittyKeypadZero;
  }
  for (const auto& [number, character] : kKittyKeypadTyping) {
    if (number == code) return character;
  }
  return code;
}

// `code` is the key's character (kitty: without Shift; modifyOtherKeys and
// tmux: as typed), `shifted` kitty's shifted character or -1. The result is
// what the legacy encoding of the same key decodes to, where there is one.
Keystroke CharacterKey(int code, int shifted, std::uint8_t mods) {
  const bool shift = mods & kShift, alt = mods & kAlt, ctrl = mods & kCtrl;
  code = KeypadCharacter(code);
  switch (code) {
    case 27:
      return WithAlt(CharKey(27), alt);
    case 13:  // Ctrl+Enter is the PC's 10
      return WithAlt(CharKey(ctrl ? 10 : 13), alt);
    case 9:
      if (shift) return ExtendedKey(Key::kShiftTab, Without(mods, kShift));
      return CharKey(9, mods & (kCtrl | kAlt));
    case 127:  // as legacy terminals send Backspace and Ctrl+Backspace
      return WithAlt(CharKey(ctrl ? 8 : 127), alt);
    case 8:
      return WithAlt(CharKey(8), alt);
  }
  if (code >= 0xE000 && code <= 0xF8FF) return KittyFunctionalKey(code, mods);
  if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code > 0x10FFFF) {
    return kUnknownKey;
  }
  if (shift && shifted >= 0x20) {
    code = shifted;
  } else if (shift && code >= 'a' && code <= 'z') {
    code -= 'a' - 'A';
  }
  const Keystroke key =
      ctrl ? ControlKey(code) : TypedKey(static_cast<char32_t>(code));
  return WithAlt(key, alt);
}

// kitty's text field: the characters typed, when they are all printable.
std::optional<std::vector<Keystroke>> TextKeys(const std::vector<int>& text,
                                               bool alt) {
  std::vector<Keystroke> keys;
  for (const int code_point : text) {
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) ||
        code_point > 0x10FFFF) {
      return std::nullopt;
    }
    keys.push_back(WithAlt(TypedKey(static_cast<char32_t>(code_point)), alt));
  }
  return keys;
}

// ---------------------------------------------------------------------------
// Control sequences

struct Options {
  bool utf8;
  bool kitty;
  bool expect_cursor_report;
};

// A whole CSI or SS3 sequence, taken apart.
struct Parsed {
  const Params& params;
  char final_byte;
  std::size_t length;  // from ESC to the final byte
};

// CSI key[:shifted[:base]] ; mods[:event] ; text u
Unit KittyKey(const Parsed& s) {
  const Params& params = s.params;
  const auto modifiers = DecodeModifiers(params, 1);
  if (!modifiers || params.fields.size() > 3 || params.Subs(0) > 3) {
    return Unknown(s.length);
  }
  if (modifiers->release) return Sequence(s.length, {});
  if (params.fields.size() == 3) {
    if (auto keys = TextKeys(params.fields[2], modifiers->mods & kAlt)) {
      return Sequence(s.length, std::move(*keys));
    }
  }
  const int code = params.Get(0, 0);
  if (code <= 0) return Unknown(s.length);
  return Sequence(s.length,
                  {CharacterKey(code, params.Get(0, 1), modifiers->mods)});
}

// The modifiers of CSI 1 ; m X, SS3 X, and SS3 m X as some terminals send
// it.
std::optional<Modifiers> LetterModifiers(const Params& params, bool ss3) {
  if (params.fields.size() > 2) return std::nullopt;
  if (ss3 && params.fields.size() == 1) return DecodeModifiers(params, 0);
  if (params.Subs(0) > 1 || (params.Get(0) != -1 && params.Get(0) != 1)) {
    return std::nullopt;
  }
  return DecodeModifiers(params, 1);
}

Unit LetterKeyUnit(const Parsed& s, bool ss3) {
  const auto* entry =
      std::find_if(std::begin(kLetterKeys), std::end(kLetterKeys),
                   [&s](const LetterKey& letter) {
                     return letter.final_byte == s.final_byte;
                   });
  const auto modifiers = LetterModifiers(s.params, ss3);
  if (entry == std::end(kLetterKeys) || !modifiers) return Unknown(s.length);
  return KeyUnit(s.length,
                 ExtendedKey(entry->key, modifiers->mods, entry->code),
                 modifiers->release);
}
Unit CsiLetterKey(const Parsed& s) { return LetterKeyUnit(s, false); }
Unit Ss3LetterKey(const Parsed& s) { return LetterKeyUnit(s, true); }

// Shift+Tab; xterm adds other modifiers as CSI 1 ; m Z.
Unit ShiftTabKey(const Parsed& s) {
  const auto modifiers = LetterModifiers(s.params, false);
  if (!modifiers) return Unknown(s.length);
  return KeyUnit(s.length,
                 ExtendedKey(Key::kShiftTab, Without(modifiers->mods, kShift)),
                 modifiers->release);
}

// rxvt's arrows: CSI a..d with Shift, SS3 a..d with Ctrl.
Unit RxvtArrow(const Parsed& s, std::uint8_t mods) {
  constexpr Key kArrows[] = {Key::kUp, Key::kDown, Key::kRight, Key::kLeft};
  return Sequence(s.length, {ExtendedKey(kArrows[s.final_byte - 'a'], mods)});
}
Unit RxvtShiftArrow(const Parsed& s) { return RxvtArrow(s, kShift); }
Unit RxvtCtrlArrow(const Parsed& s) { return RxvtArrow(s, kCtrl); }

// CSI n ; m ~, and xterm's modifyOtherKeys CSI 27 ; m ; code ~.
Unit TildeKey(const Parsed& s) {
  const Params& params = s.params;
  if (params.Get(0) == 27 && params.fields.size() == 3 && params.Subs(0) == 1 &&
      params.Subs(2) == 1) {
    const auto modifiers = DecodeModifiers(params, 1);
    if (!modifiers || params.Get(2) < 0) return Unknown(s.length);
    return KeyUnit(s.length, CharacterKey(params.Get(2), -1, modifiers->mods),
                   modifiers->release);
  }
  const NumberedKey* entry = FindNumbered(kNumberedKeys, params.Get(0));
  if (entry == nullptr || params.fields.size() > 2 || params.Subs(0) > 1) {
    return Unknown(s.length);
  }
  const auto modifiers = DecodeModifiers(params, 1);
  if (!modifiers) return Unknown(s.length);
  return KeyUnit(s.length, NumberedKeystroke(*entry, modifiers->mods),
                 modifiers->release);
}

// rxvt: CSI n $ Shift, CSI n ^ Ctrl, CSI n @ Ctrl+Shift.
Unit RxvtKey(const Parsed& s, std::uint8_t mods) {
  const Params& params = s.params;
  const NumberedKey* entry = FindNumbered(kNumberedKeys, params.Get(0));
  if (entry == nullptr || params.fields.size() != 1 || params.Subs(0) != 1) {
    return Unknown(s.length);
  }
  return Sequence(s.length, {NumberedKeystroke(*entry, mods)});
}
Unit RxvtShiftKey(const Parsed& s) { return RxvtKey(s, kShift); }
Unit RxvtCtrlKey(const Parsed& s) { return RxvtKey(s, kCtrl); }
Unit RxvtCtrlShiftKey(const Parsed& s) { return RxvtKey(s, kCtrl | kShift); }

Unit PauseKey(const Parsed& s) {
  return Sequence(s.length, {ExtendedKey(Key::kPause)});
}

// The keypad in application mode, which an earlier program may have left
// on: Enter, '=', and SS3 j..y for * + , - . / and the digits.
Unit KeypadEnter(const Parsed& s) { return Sequence(s.length, {CharKey(13)}); }
Unit KeypadEquals(const Parsed& s) {
  return Sequence(s.length, {CharKey('=')});
}
Unit KeypadTyping(const Parsed& s) {
  return Sequence(
      s.length, {CharKey(static_cast<std::uint8_t>(s.final_byte - 'j' + '*'))});
}

Unit TerminalReply(const Parsed& s) { return ReplyUnit(s.length); }

enum class Shape : std::uint8_t {
  kAny,        // whatever parameters
  kBare,       // none at all
  kRowColumn,  // two positive numbers
};

enum class When : std::uint8_t {
  kAlways,
  kLegacyKeys,            // the kitty protocol is off
  kCursorReportExpected,  // a cursor position was asked for
};

struct SequenceRule {
  char introducer;  // '[' CSI, 'O' SS3
  char marker;      // '<', '=', '>' or '?' before the numbers; 0 none
  std::string_view intermediates;
  char first_final;  // the final bytes it takes
  char last_final;
  Shape shape;
  When when;
  Unit (*meaning)(const Parsed&);
};

constexpr char kCsi = '[';
constexpr char kSs3 = 'O';
using enum Shape;
using enum When;

// What a whole CSI or SS3 sequence means: the first rule that fits decides;
// a sequence that fits none names no key.
constexpr SequenceRule kSequenceRules[] = {
    // Terminal replies, never keys.
    {kCsi, '?', "", 'c', 'c', kAny, kAlways, TerminalReply},  // DA1
    {kCsi, '>', "", 'c', 'c', kAny, kAlways, TerminalReply},  // DA2
    {kCsi, '?', "", 'u', 'u', kAny, kAlways, TerminalReply},  // kitty flags
    {kCsi, '?', "", 'R', 'R', kAny, kAlways, TerminalReply},  // DECXCPR
    // DECRQM, for private modes and for the others.
    {kCsi, '?', "$", 'y', 'y', kAny, kAlways, TerminalReply},
    {kCsi, 0, "$", 'y', 'y', kAny, kAlways, TerminalReply},
    {kCsi, 0, "", 'n', 'n', kAny, kAlways, TerminalReply},  // DSR
    // CPR, only while one is expected: the same bytes are F3 otherwise.
    {kCsi, 0, "", 'R', 'R', kRowColumn, kCursorReportExpected, TerminalReply},

    // Keys sent as CSI.
    {kCsi, 0, "", '~', '~', kAny, kAlways, TildeKey},
    {kCsi, 0, "", '$', '$', kAny, kAlways, RxvtShiftKey},
    {kCsi, 0, "", '^', '^', kAny, kAlways, RxvtCtrlKey},
    {kCsi, 0, "", '@', '@', kAny, kAlways, RxvtCtrlShiftKey},
    {kCsi, 0, "", 'u', 'u', kAny, kAlways, KittyKey},
    {kCsi, 0, "", 'Z', 'Z', kAny, kAlways, ShiftTabKey},
    {kCsi, 0, "", 'a', 'd', kBare, kAlways, RxvtShiftArrow},
    // The Linux console's Pause; kitty's F1 under its protocol.
    {kCsi, 0, "", 'P', 'P', kBare, kLegacyKeys, PauseKey},
    {kCsi, 0, "", 'A', 'S', kAny, kAlways, CsiLetterKey},

    // Keys sent as SS3.
    {kSs3, 0, "", 'M', 'M', kBare, kAlways, KeypadEnter},
    {kSs3, 0, "", 'X', 'X', kBare, kAlways, KeypadEquals},
    {kSs3, 0, "", 'j', 'y', kBare, kAlways, KeypadTyping},
    {kSs3, 0, "", 'a', 'd', kBare, kAlways, RxvtCtrlArrow},
    {kSs3, 0, "", 'A', 'S', kAny, kAlways, Ss3LetterKey},
};

bool HasShape(const Params& params, Shape shape) {
  switch (shape) {
    case Shape::kAny:
      return true;
    case Shape::kBare:
      return params.fields.empty();
    case Shape::kRowColumn:
      return params.fields.size() == 2 && params.Subs(0) == 1 &&
             params.Subs(1) == 1 && params.Get(0) >= 1 && params.Get(1) >= 1;
  }
  return false;
}

bool Holds(When when, const Options& options) {
  switch (when) {
    case When::kAlways:
      return true;
    case When::kLegacyKeys:
      return !options.kitty;
    case When::kCursorReportExpected:
      return options.expect_cursor_report;
  }
  return false;
}

bool Fits(const SequenceRule& rule, char introducer, const Parsed& s,
          const Options& options) {
  return s.final_byte >= rule.first_final && s.final_byte <= rule.last_final &&
         rule.introducer == introducer && rule.marker == s.params.marker &&
         rule.intermediates == s.params.intermediates &&
         HasShape(s.params, rule.shape) && Holds(rule.when, options);
}

// For each final byte, the first rule that takes it: the rows above it
// need not be tried.
static_assert(std::size(kSequenceRules) < 256);
constexpr auto kFirstRuleFor = [] {
  std::array<std::uint8_t, 128> first{};
  for (std::size_t c = 0; c < first.size(); ++c) {
    first[c] = static_cast<std::uint8_t>(std::size(kSequenceRules));
    for (std::size_t i = 0; i < std::size(kSequenceRules); ++i) {
      const SequenceRule& rule = kSequenceRules[i];
      if (c >= static_cast<std::size_t>(rule.first_final) &&
          c <= static_cast<std::size_t>(rule.last_final)) {
        first[c] = static_cast<std::uint8_t>(i);
        break;
      }
    }
  }
  return first;
}();

// `sequence` runs from ESC to the final byte.
Unit Interpret(std::string_view sequence, const Options& options) {
  const std::size_t length = sequence.size();
  const auto params = ParseParams(sequence.substr(2, length - 3));
  if (!params) return Unknown(length);
  const Parsed parsed{*params, sequence.back(), length};
  const auto final_byte = static_cast<std::uint8_t>(parsed.final_byte);
  if (final_byte >= kFirstRuleFor.size()) return Unknown(length);
  for (std::size_t i = kFirstRuleFor[final_byte]; i < std::size(kSequenceRules);
       ++i) {
    const SequenceRule& rule = kSequenceRules[i];
    if (Fits(rule, sequence[1], parsed, options)) return rule.meaning(parsed);
  }
  return Unknown(length);
}

// ---------------------------------------------------------------------------
// Scanning the bytes

// How what ESC begins runs to its end.
enum class Framing : std::uint8_t {
  kControlSequence,  // parameter and intermediate bytes, one final byte
  kControlString,    // printable bytes up to ST (ESC \), or BEL where allowed
  kDoubleEscape,     // see Scanner::DoubleEscape
  kAltKey,           // a typed key's own bytes: the key with Alt
};

struct EscapeRule {
  char introducer;  // the byte after ESC
  Framing framing;
  bool bel_ends;  // a control string may end with BEL as well as ST
};

// What ESC begins, by the byte after it. A lone ESC is the Esc key once the
// escape timeout passes.
constexpr EscapeRule kEscapeRules[] = {
    {'[', Framing::kControlSequence, false},  // CSI: keys and replies
    {'O', Framing::kControlSequence, false},  // SS3: F1-F4, keypad keys
    {'P', Framing::kControlString, false},    // DCS: replies (DECRQSS)
    {']', Framing::kControlString, true},     // OSC: replies (colours)
    {kEsc, Framing::kDoubleEscape, false},
};
// Before any other byte, ESC is Alt.
constexpr EscapeRule kAltRule{0, Framing::kAltKey, false};

const EscapeRule& EscapeRuleFor(char introducer) {
  for (const EscapeRule& rule : kEscapeRules) {
    if (rule.introducer == introducer) return rule;
  }
  return kAltRule;
}

// Whether what ESC begins is a sequence of its own, not a typed key.
bool BeginsSequence(char introducer) {
  const Framing framing = EscapeRuleFor(introducer).framing;
  return framing == Framing::kControlSequence ||
         framing == Framing::kControlString;
}

class Scanner {
 public:
  Scanner(std::string_view bytes, bool timed_out, Options options)
      : bytes_(bytes), timed_out_(timed_out), options_(options) {}

  Unit At(std::size_t pos) const {
    const std::uint8_t byte = Byte(pos);
    if (byte == 0x1B) return Escape(pos);
    if (byte == 0) return Text(1, ExtendedKey(Key::kCtrlTwo));
    if (byte < 0x80) return Text(1, CharKey(byte));
    // A single-byte terminal sends its Latin-1 code.
    if (!options_.utf8) return Text(1, TypedKey(byte));
    return Utf8(pos);
  }

 private:
  std::uint8_t Byte(std::size_t pos) const {
    return static_cast<std::uint8_t>(bytes_[pos]);
  }
  bool AtEnd(std::size_t pos) const { return pos >= bytes_.size(); }
  // The bytes ran out before the step could be decided: wait for more, or,
  // once the timeout passed, settle it as `settled`.
  Unit OutOfBytes(Unit settled) const {
    return timed_out_ ? std::move(settled) : Unit{};
  }

  Unit Escape(std::size_t pos) const;
  Unit AltKey(std::size_t pos) const;
  Unit DoubleEscape(std::size_t pos) const;
  Unit Utf8(std::size_t pos) const;
  Unit ControlSequence(std::size_t pos) const;
  Unit LinuxFunctionKey(std::size_t pos) const;
  Unit ControlString(std::size_t pos, bool bel_ends) const;
  bool IsRxvtNumber(std::size_t begin, std::size_t end) const;

  std::string_view bytes_;
  bool timed_out_;
  Options options_;
};

Unit Scanner::Escape(std::size_t pos) const {
  if (AtEnd(pos + 1)) return OutOfBytes(Text(1, CharKey(27)));
  const EscapeRule& rule = EscapeRuleFor(bytes_[pos + 1]);
  switch (rule.framing) {
    case Framing::kControlSequence:
      return ControlSequence(pos);
    case Framing::kControlString:
      return ControlString(pos, rule.bel_ends);
    case Framing::kDoubleEscape:
      return DoubleEscape(pos);
    case Framing::kAltKey:
      break;
  }
  return AltKey(pos);
}

// `unit` with an ESC before it: its keys with Alt.
Unit WithAltPrefix(Unit unit) {
  ++unit.length;
  for (Keystroke& key : unit.keys) key = WithAlt(key, true);
  return unit;
}

// ESC and a typed key's own bytes.
Unit Scanner::AltKey(std::size_t pos) const {
  Unit unit = At(pos + 1);
  return unit.length == 0 ? unit : WithAltPrefix(std::move(unit));
}

// ESC ESC: Esc pressed twice (tmux holds an Esc back long enough for an
// operator to press it again, then sends both at once), or ESC and then a
// sequence sent with Alt.
Unit Scanner::DoubleEscape(std::size_t pos) const {
  const Unit twice{2, Origin::kText, {CharKey(27), CharKey(27)}};
  if (AtEnd(pos + 2)) return OutOfBytes(twice);
  if (!BeginsSequence(bytes_[pos + 2])) return twice;
  Unit unit = Escape(pos + 1);
  if (unit.length == 0) return unit;
  if (unit.origin != Origin::kSequence || unit.keys.empty()) {
    return Text(1, CharKey(27));  // Esc, then a reply or a lone introducer
  }
  return WithAltPrefix(std::move(unit));
}

Unit Scanner::Utf8(std::size_t pos) const {
  const std::uint8_t lead = Byte(pos);
  std::size_t size = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;  // anything below is an overlong form
  if (lead >= 0xC0 && lead < 0xE0) {
    size = 2, code_point = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    size = 3, code_point = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    size = 4, code_point = lead & 0x07u, smallest = 0x10000;
  } else {
    return Text(1, kUnmappableKey);  // a stray continuation byte
  }
  for (std::size_t i = 1; i < size; ++i) {
    if (AtEnd(pos + i)) return OutOfBytes(Text(i, kUnmappableKey));
    const std::uint8_t next = Byte(pos + i);
    // Cut short: what came is dropped and the new byte decoded afresh.
    if ((next & 0xC0) != 0x80) return Text(i, kUnmappableKey);
    code_point = code_point << 6 | (next & 0x3Fu);
  }
  if (code_point < smallest || code_point > 0x10FFFF) {
    return Text(size, kUnmappableKey);
  }
  if (code_point < 0xA0) return Text(size, kUnknownKey);  // a C1 control
  return Text(size, TypedKey(code_point));
}

// rxvt ends a sequence with '$' after a key number: CSI 2 $ is Shift+Ins.
bool Scanner::IsRxvtNumber(std::size_t begin, std::size_t end) const {
  if (begin == end) return false;
  return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(end),
                     IsDigit);
}

// ESC [ or ESC O, parameter and intermediate bytes, one final byte.
Unit Scanner::ControlSequence(std::size_t pos) const {
  const char introducer = bytes_[pos + 1];
  const std::size_t begin = pos + 2;
  if (AtEnd(begin)) return OutOfBytes(Introducer(introducer));
  if (introducer == kCsi && bytes_[begin] == '[') return LinuxFunctionKey(pos);
  if (!IsPrintable(Byte(begin))) return Introducer(introducer);
  std::size_t end = begin;
  bool rxvt_final = false;
  while (!AtEnd(end) && IsParameterOrIntermediate(Byte(end))) {
    if (introducer == kCsi && bytes_[end] == '$' && IsRxvtNumber(begin, end)) {
      rxvt_final = true;
      break;
    }
    if (++end - pos >= kMaxSequence) return Overlong(end - pos, kCutSequence);
  }
  if (AtEnd(end)) return OutOfBytes(Unknown(end - pos));
  // Interrupted: the sequence so far is dropped, the byte decoded afresh.
  if (!rxvt_final && !IsFinal(Byte(end))) return Unknown(end - pos);
  const std::string_view sequence = bytes_.substr(pos, end + 1 - pos);
  return Interpret(sequence, options_);
}

// The Linux console's F1-F5: ESC [ [ A..E.
Unit Scanner::LinuxFunctionKey(std::size_t pos) const {
  if (AtEnd(pos + 3)) return OutOfBytes(Unknown(3));
  const char final_byte = bytes_[pos + 3];
  if (final_byte >= 'A' && final_byte <= 'E') {
    const auto number = static_cast<std::uint8_t>(final_byte - 'A' + 1);
    return Sequence(4, {ExtendedKey(Key::kFunction, 0, number)});
  }
  return Unknown(IsFinal(Byte(pos + 3)) ? 4 : 3);
}

// DCS (ESC P) and OSC (ESC ]) strings, ended by ST (ESC \) or, for OSC, BEL.
// Terminals send them only as replies.
Unit Scanner::ControlString(std::size_t pos, bool bel_ends) const {
  const char introducer = bytes_[pos + 1];
  std::size_t end = pos + 2;
  if (AtEnd(end)) return OutOfBytes(Introducer(introducer));
  if (!IsPrintable(Byte(end))) return Introducer(introducer);
  for (;;) {
    if (AtEnd(end)) return OutOfBytes(Unknown(end - pos));
    const char c = bytes_[end];
    if (c == kBel && bel_ends) return ReplyUnit(end + 1 - pos);
    if (c == kEsc) {
      if (AtEnd(end + 1)) return OutOfBytes(Unknown(end - pos));
      if (bytes_[end + 1] == '\\') return ReplyUnit(end + 2 - pos);
      return Unknown(end - pos);
    }
    if (!IsPrintable(Byte(end))) return Unknown(end - pos);
    if (++end - pos >= kMaxString) return Overlong(end - pos, kCutString);
  }
}

// A decimal number at `at`, which moves past it; none without a digit.
std::optional<int> NumberAt(std::string_view text, std::size_t& at) {
  int value = 0;
  const auto [end, error] =
      std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  at = static_cast<std::size_t>(end - text.data());
  return value;
}

// "CSI row ; column R".
bool ParseCursorPosition(Reply& reply) {
  const std::string_view bytes = reply.bytes;
  if (bytes.size() <= 2 || bytes[1] != '[' || !bytes.ends_with('R')) {
    return false;
  }
  std::size_t at = 2;
  const auto row = NumberAt(bytes, at);
  if (!row || at >= bytes.size() || bytes[at] != ';') return false;
  ++at;
  const auto column = NumberAt(bytes, at);
  if (!column || at + 1 != bytes.size()) return false;
  reply.row = *row;
  reply.column = *column;
  return true;
}

// "DCS 1 $ r style SP q ST": the DECSCUSR setting now in force.
bool ParseCursorStyle(Reply& reply) {
  const std::string_view bytes = reply.bytes;
  if (!bytes.starts_with("\x1bP1$r")) return false;
  std::size_t at = 5;
  const auto style = NumberAt(bytes, at);
  if (!style || *style < 0 || bytes.substr(at, 2) != " q") return false;
  reply.style = *style;
  return true;
}

// "CSI ? ... c" (DA1) or "CSI > ... c" (DA2).
bool ParseDeviceAttributes(Reply& reply) {
  const std::string_view bytes = reply.bytes;
  return (bytes.starts_with("\x1b[?") || bytes.starts_with("\x1b[>")) &&
         bytes.ends_with('c');
}

// CSI ? flags u
bool ParseKeyboardFlags(Reply& reply) {
  const std::string_view bytes = reply.bytes;
  if (!bytes.starts_with("\x1b[?") || !bytes.ends_with('u')) return false;
  std::size_t at = 3;
  const auto flags = NumberAt(bytes, at);
  if (!flags || *flags < 0 || at != bytes.size() - 1) return false;
  reply.style = *flags;
  return true;
}

struct ReplyRule {
  Reply::Kind kind;
  bool (*parse)(Reply&);  // fills in the kind's fields when the bytes fit
};

// The answers the program asks for; the first that fits decides, and any
// other is Reply::Kind::kOther.
constexpr ReplyRule kReplyRules[] = {
    {Reply::Kind::kCursorPosition, ParseCursorPosition},
    {Reply::Kind::kCursorStyle, ParseCursorStyle},
    {Reply::Kind::kDeviceAttributes, ParseDeviceAttributes},
    {Reply::Kind::kKeyboardFlags, ParseKeyboardFlags},
};

}  // namespace

Reply ParseReply(std::string bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  for (const ReplyRule& rule : kReplyRules) {
    if (rule.parse(reply)) {
      reply.kind = rule.kind;
      break;
    }
  }
  return reply;
}

KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8) {}

void KeyDecoder::Feed(std::string_view bytes, TimePoint now,
                      std::vector<Keystroke>& out) {
  if (!bytes.empty()) last_byte_time_ = now;
  pending_.append(bytes);
  Drain(false, out);
}

bool KeyDecoder::Pending() const { return !pending_.empty() || tail_ != 0; }

std::optional<KeyDecoder::TimePoint> KeyDecoder::Deadline() const {
  if (!Pending()) return std::nullopt;
  return last_byte_time_ + kEscapeTimeout;
}

void KeyDecoder::Expire(TimePoint now, std::vector<Keystroke>& out) {
  const std::optional<TimePoint> deadline = Deadline();
  if (deadline && now >= *deadline) Timeout(out);
}

void KeyDecoder::Timeout(std::vector<Keystroke>& out) { Drain(true, out); }

std::vector<Reply> KeyDecoder::TakeReplies() {
  return std::exchange(replies_, {});
}

void KeyDecoder::ExpectCursorReport(bool expect) {
  expect_cursor_report_ = expect;
}

void KeyDecoder::ProbeCharset() {
  probing_ = true;
  expect_cursor_report_ = true;
}

void KeyDecoder::UseKittyProtocol(bool on) { kitty_ = on; }

void KeyDecoder::Drain(bool timed_out, std::vector<Keystroke>& out) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    if (tail_ != 0) {
      if (!SkipTail(pos, timed_out)) break;
      continue;
    }
    const Scanner scanner(pending_, timed_out,
                          {utf8_, kitty_, expect_cursor_report_});
    const Unit unit = scanner.At(pos);
    if (unit.length == 0) break;
    if (unit.origin == Origin::kReply) {
      const Reply& reply =
          replies_.emplace_back(ParseReply(pending_.substr(pos, unit.length)));
      if (reply.kind == Reply::Kind::kCursorPosition) {
        expect_cursor_report_ = false;
        if (probing_) utf8_ = reply.column == 2;
        probing_ = false;
      }
    }
    out.insert(out.end(), unit.keys.begin(), unit.keys.end());
    tail_ = unit.cut;
    consumed_ += unit.length;
    pos += unit.length;
  }
  pending_.erase(0, pos);
  if (timed_out) tail_ = 0;
}

// Swallows the rest of a sequence cut at its cap, up to and with its end.
// A byte that cannot belong to it ends it and is decoded afresh. Returns
// false when the bytes ran out before the end.
bool KeyDecoder::SkipTail(std::size_t& pos, bool timed_out) {
  const std::size_t start = pos;
  bool ended = false;
  while (!ended && pos < pending_.size()) {
    const auto c = static_cast<std::uint8_t>(pending_[pos]);
    if (tail_ == kCutSequence) {
      ended = !IsParameterOrIntermediate(c);
      if (IsParameterOrIntermediate(c) || IsFinal(c)) ++pos;
    } else if (c == kEsc) {
      if (pos + 1 == pending_.size() && !timed_out) break;
      if (pos + 1 < pending_.size() && pending_[pos + 1] == '\\') pos += 2;
      ended = true;
    } else {
      ended = !IsPrintable(c);
      if (IsPrintable(c) || c == kBel) ++pos;
    }
  }
  consumed_ += pos - start;
  if (!ended && !timed_out) return false;
  tail_ = 0;
  return true;
}

}  // namespace boral
