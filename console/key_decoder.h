// Bytes from the terminal to keystrokes. Pure: it is fed the bytes that were
// read and told when the escape timeout passed; it never reads or keeps time.
//
// Understands the encodings of xterm and the terminals that copy it (kitty,
// foot, Alacritty, WezTerm in their default mode), tmux, rxvt, the Linux
// console, the kitty keyboard protocol, xterm's modifyOtherKeys and tmux's
// extended keys. A sequence that names no key gives one Key::kUnknown and is
// consumed whole, so that none of its bytes is ever typed into a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/keystroke.h"

namespace boral {

// The `code` of a Key::kModifier keystroke: which key went down alone. 0 for
// Shift, Ctrl, Alt and the other modifier keys.
inline constexpr std::uint8_t kCapsLockKey = 1;
inline constexpr std::uint8_t kScrollLockKey = 2;
inline constexpr std::uint8_t kNumLockKey = 3;

class KeyDecoder {
 public:
  // `utf8`: the locale's codeset is UTF-8, so typed text arrives as UTF-8 and
  // is mapped to PC bytes; otherwise bytes 128-255 are PC codes as they stand.
  explicit KeyDecoder(bool utf8);

  // Appends the keystroke of every complete key in what has been fed so far.
  void Feed(std::string_view bytes, std::vector<Keystroke>& out);

  // A partial sequence (ESC, CSI..., a UTF-8 lead byte) waits for more bytes.
  bool Pending() const;

  // The escape timeout passed without a new byte: resolves all that is
  // pending. A lone ESC is Esc, ESC [ / ESC O / ESC P / ESC ] alone are Alt
  // with that character, a cut UTF-8 character is Key::kUnmappable and any
  // other cut sequence Key::kUnknown. Pending() is false afterwards.
  void Timeout(std::vector<Keystroke>& out);

  // Terminal replies met in the stream (DA1, DA2, DECRQM, DSR, the kitty
  // flags, DCS and OSC strings, an expected cursor report), each as its whole
  // byte sequence, in order. They are never keys.
  std::vector<std::string> TakeReplies();

  // While expected, the next "CSI row ; column R" is a reply; taking it ends
  // the expectation. Otherwise "CSI 1 ; m R" is F3 with modifiers.
  void ExpectCursorReport(bool expect);

  // With kitty's flags pushed the terminal sends F1 as "CSI P", which the
  // Linux console sends for Pause.
  void UseKittyProtocol(bool on);

  // Bytes resolved so far: into keystrokes, replies or ignored sequences.
  // Everything fed is resolved once Pending() is false.
  std::uint64_t ConsumedBytes() const { return consumed_; }

 private:
  void Drain(bool timed_out, std::vector<Keystroke>& out);
  bool SkipTail(std::size_t& pos, bool timed_out);

  bool utf8_;
  bool kitty_ = false;
  bool expect_cursor_report_ = false;
  // While the rest of a sequence cut at its length cap is swallowed: '[' for
  // a CSI or SS3 sequence, ']' for a DCS or OSC string; 0 otherwise.
  char tail_ = 0;
  std::string pending_;
  std::vector<std::string> replies_;
  std::uint64_t consumed_ = 0;
};

}  // namespace boral
