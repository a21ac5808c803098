// The keyboard queue on a terminal, and the bytes of a redirected standard
// input standing in for it. Both only take what is there to read: the
// console waits for them, and hands them what came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/key_commands.h"
#include "console/key_decoder.h"
#include "system/clock.h"

namespace boral {

class Keyboard {
 public:
  Keyboard(int fd, bool utf8, Clock& clock);

  int fd() const { return fd_; }
  // Everything the terminal has sent so far goes through the decoder into
  // the queue, without waiting. End of file or EIO: the terminal is gone
  // (EndRequested).
  void ReadAvailable();
  bool HasKey() const { return head_ < queue_.size(); }
  Keystroke Take();
  // Takes what was sent, then empties the queue.
  void Discard();
  // Keys gone down so far, those that queue nothing included.
  std::uint64_t keys_down() const { return keys_down_; }
  // A sequence begun and not complete (a lone ESC, or one cut by the
  // connection), and when it stops waiting for the rest.
  bool Pending() const { return decoder_.Pending(); }
  std::optional<Clock::TimePoint> Deadline() const {
    return decoder_.Deadline();
  }
  // The time is up for the pending sequence: it stands as it is.
  void Expire();
  // The terminal's answers met in the input since the last call.
  bool has_replies() const { return !replies_.empty(); }
  std::vector<Reply> TakeReplies();

  // Keys going down pass `watch` before the queue. Without one, keys that
  // type nothing (Shift alone...) are dropped all the same.
  void set_watch(KeyCommands* watch) { watch_ = watch; }
  // Ctrl+Z stops the job as the terminal's own line handling would, and
  // never reaches the queue.
  void set_stop_key(bool on) { stop_key_ = on; }
  // Whether the stop key was typed since the last call.
  bool TakeStop() { return std::exchange(stop_typed_, false); }
  // With kitty's flags pushed, "CSI P" is F1.
  void UseKittyProtocol(bool on) { decoder_.UseKittyProtocol(on); }

  // Call right after raw mode is on: the bytes already waiting were typed
  // ahead under the terminal's line handling, which turned Enter into a
  // line feed when `enter_was_translated`.
  void NoteTypedAhead(bool enter_was_translated);

  // Queries went out, device attributes last: their answers are due, with
  // the character-set probe's cursor report first when `probe`.
  void ExpectReplies(bool probe);
  bool replies_due() const { return replies_due_; }

 private:
  void Admit(std::vector<Keystroke>& fresh);
  void NoteReplies();
  void RestoreTypedAhead(char* bytes, std::size_t count);
  void DiscardQueue();

  int fd_;
  KeyDecoder decoder_;
  Clock& clock_;
  // The one keystroke queue: the decoder appends to it, keys are taken
  // from `head_` on.
  std::vector<Keystroke> queue_;
  std::size_t head_ = 0;
  std::vector<Keystroke> fresh_;  // decoded, not yet past the watch
  std::vector<Reply> replies_;    // met, not yet taken
  bool replies_due_ = false;
  std::size_t typed_ahead_ = 0;
  KeyCommands* watch_ = nullptr;
  bool stop_key_ = false;
  bool stop_typed_ = false;
  std::uint64_t keys_down_ = 0;
};

// Standard input that is not the console: each byte is a key code, but for
// line ends. CR, LF and CR LF each end a line once, so that an answer file
// saved on Linux drives the same session as one saved on a PC.
class StandardInputKeys {
 public:
  explicit StandardInputKeys(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // The next key, when a byte can be read without waiting; none when the
  // input must be waited for. The end of the input raises RunError 62.
  std::optional<Keystroke> TryNext();

 private:
  std::optional<unsigned char> TryReadByte();

  int fd_;
  bool after_cr_ = false;  // an LF next is the rest of a CR LF
};

}  // namespace boral
