// Bytes from the terminal to keystrokes and typed replies. Pure: it is fed
// the bytes that were read with the time they came, and asked to resolve
// what waits at a later time; it never reads and has no clock of its own.
//
// Understands the encodings of xterm and the terminals that copy it (kitty,
// foot, Alacritty, WezTerm in their default mode), tmux, rxvt, the Linux
// console, the kitty keyboard protocol, xterm's modifyOtherKeys and tmux's
// extended keys. A sequence that names no key gives one Key::kUnknown and is
// consumed whole, so that none of its bytes is ever typed into a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// A terminal's answer met in the key stream, parsed once, here.
struct Reply {
  enum class Kind : std::uint8_t {
    kCursorPosition,    // CSI row ; column R, while one is expected
    kDeviceAttributes,  // CSI ? ... c (DA1) or CSI > ... c (DA2)
    kCursorStyle,       // DECRQSS for DECSCUSR: DCS 1 $ r style SP q ST
    kKeyboardFlags,     // the kitty keyboard protocol's CSI ? flags u
    kOther,             // any other answer: kept whole, used by nobody
  };
  Kind kind = Kind::kOther;
  int row = 0;  // kCursorPosition
  int column = 0;
  int style = 0;      // kCursorStyle: the DECSCUSR parameter
                      // kKeyboardFlags: the flags in force
  std::string bytes;  // the whole sequence as it came
};

// Parses one answer's bytes.
Reply ParseReply(std::string bytes);

class KeyDecoder {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // How long a lone ESC waits for the rest of a sequence.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};

  // `utf8`: typed text arrives as UTF-8; otherwise as single bytes, read as
  // Latin-1. Either is mapped to PC bytes.
  explicit KeyDecoder(bool utf8);

  // Appends the keystroke of every complete key in what has been fed so far.
  // `now`: when the bytes were read; a partial sequence waits from then.
  void Feed(std::string_view bytes, TimePoint now, std::vector<Keystroke>& out);
  // The same for bytes whose time does not matter.
  void Feed(std::string_view bytes, std::vector<Keystroke>& out) {
    Feed(bytes, last_byte_time_, out);
  }

  // A partial sequence (ESC, CSI..., a UTF-8 lead byte) waits for more bytes.
  bool Pending() const;
  // When what is pending stops waiting: the escape timeout after the last
  // byte came. None when nothing is pending.
  std::optional<TimePoint> Deadline() const;
  // Resolves what is pending once `now` reaches the deadline (as Timeout).
  void Expire(TimePoint now, std::vector<Keystroke>& out);

  // The escape timeout passed without a new byte: resolves all that is
  // pending. A lone ESC is Esc, ESC [ / ESC O / ESC P / ESC ] alone are Alt
  // with that character, a cut UTF-8 character is Key::kUnmappable and any
  // other cut sequence Key::kUnknown. Pending() is false afterwards.
  void Timeout(std::vector<Keystroke>& out);

  // Terminal replies met in the stream (DA1, DA2, DECRQM, DSR, the kitty
  // flags, DCS and OSC strings, an expected cursor report), in order. They
  // are never keys.
  std::vector<Reply> TakeReplies();

  // While expected, the next "CSI row ; column R" is a reply; taking it ends
  // the expectation. Otherwise "CSI 1 ; m R" is F3 with modifiers.
  void ExpectCursorReport(bool expect);

  // The next cursor report answers the character-set probe (a two-byte UTF-8
  // character written at column 1): from the byte after it, typed text is
  // read as UTF-8 when it put the cursor on column 2, as single bytes
  // otherwise.
  void ProbeCharset();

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
  bool probing_ = false;
  // While the rest of a sequence cut at its length cap is swallowed: '[' for
  // a CSI or SS3 sequence, ']' for a DCS or OSC string; 0 otherwise.
  char tail_ = 0;
  std::string pending_;
  std::vector<Reply> replies_;
  std::uint64_t consumed_ = 0;
  TimePoint last_byte_time_{};
};

}  // namespace boral
