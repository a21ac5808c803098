// The keyboard queue on a terminal, and the bytes of a redirected standard
// input standing in for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/clock.h"
#include "console/key_commands.h"
#include "console/key_decoder.h"
#include "console/key_source.h"
#include "console/wait.h"

namespace boral {

// What a pause watches: input that arrives after it began.
class InputWatch {
 public:
  virtual ~InputWatch() = default;
  // Takes what is already waiting into the queue, then waits until a key
  // goes down or `deadline` passes (none: no limit). True for a key; what
  // it types stays queued.
  virtual bool WaitForNewInput(std::optional<Clock::TimePoint> deadline) = 0;
};

// Where the terminal's answers go as they come.
class ReplyHandler {
 public:
  virtual ~ReplyHandler() = default;
  virtual void TakeReply(const Reply& reply) = 0;
};

class Keyboard : public KeySource, public InputWatch {
 public:
  Keyboard(int fd, bool utf8, WaitHooks& hooks, Clock& clock);

  bool KeyWaiting() override;
  Keystroke NextKey() override;
  void DiscardKeys() override;
  bool from_keyboard() const override { return true; }
  bool WaitForNewInput(std::optional<Clock::TimePoint> deadline) override;
  void WaitForKey() override;

  // Keys going down pass `watch` before the queue. Without one, keys that
  // type nothing (Shift alone...) are dropped all the same.
  void set_watch(KeyCommands* watch) { watch_ = watch; }
  // Ctrl+Z stops the job as the terminal's own line handling would, and
  // never reaches the queue.
  void set_stop_key(bool on) { stop_key_ = on; }
  // Takes what the terminal has sent so far, without waiting.
  void TakeAvailable() { ReadAvailable(); }
  // With kitty's flags pushed, "CSI P" is F1.
  void UseKittyProtocol(bool on) { decoder_.UseKittyProtocol(on); }

  // Call right after raw mode is on: the bytes already waiting were typed
  // ahead under the terminal's line handling, which turned Enter into a
  // line feed when `enter_was_translated`.
  void NoteTypedAhead(bool enter_was_translated);

  // Answers met in the input go to `handler` as they are read.
  void set_reply_handler(ReplyHandler* handler) { reply_handler_ = handler; }
  // Queries went out, device attributes last: their answers are due, with
  // the character-set probe's cursor report first when `probe`.
  void ExpectReplies(bool probe);
  // Waits until `deadline` at most for the answers still due, then, if one
  // was due, discards everything the terminal sent: no answer may be left
  // for the next program to read as typing.
  void SettleReplies(Clock::TimePoint deadline);

 private:
  void ReadAvailable();
  void Admit(std::vector<Keystroke>& fresh);
  void TakeReply(const Reply& reply);
  void RestoreTypedAhead(char* bytes, std::size_t count);
  void DiscardQueue();

  int fd_;
  KeyDecoder decoder_;
  WaitHooks& hooks_;
  Clock& clock_;
  // The one keystroke queue: the decoder appends to it, keys are taken
  // from `head_` on.
  std::vector<Keystroke> queue_;
  std::size_t head_ = 0;
  std::vector<Keystroke> fresh_;  // decoded, not yet past the watch
  ReplyHandler* reply_handler_ = nullptr;
  bool replies_due_ = false;
  std::size_t typed_ahead_ = 0;
  KeyCommands* watch_ = nullptr;
  bool stop_key_ = false;
  std::uint64_t keys_down_ = 0;
};

// Standard input that is not the console: each byte is a key code, but for
// line ends. CR, LF and CR LF each end a line once, so that an answer file
// saved on Linux drives the same session as one saved on a PC.
class StandardInputKeys : public KeySource {
 public:
  StandardInputKeys(int fd, WaitHooks& hooks, Clock& clock);
  // Bytes never pause: the group is taken in only when full or at a
  // command.
  bool KeyWaiting() override { return true; }
  Keystroke NextKey() override;
  void DiscardKeys() override {}
  void WaitForKey() override {}
  bool from_keyboard() const override { return false; }

 private:
  unsigned char ReadByte();

  int fd_;
  WaitHooks& hooks_;
  Clock& clock_;
  bool after_cr_ = false;  // an LF next is the rest of a CR LF
};

// A pause with nothing to watch runs its time.
class NoInputWatch : public InputWatch {
 public:
  NoInputWatch(WaitHooks& hooks, Clock& clock) : hooks_(hooks), clock_(clock) {}
  bool WaitForNewInput(std::optional<Clock::TimePoint> deadline) override;

 private:
  WaitHooks& hooks_;
  Clock& clock_;
};

}  // namespace boral
