#include "console/keyboard.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "errors/run_error.h"

namespace boral {

Keyboard::Keyboard(int fd, bool utf8, WaitHooks& hooks, Clock& clock)
    : fd_(fd), decoder_(utf8), hooks_(hooks), clock_(clock) {}

// Everything the terminal has sent so far goes through the decoder into the
// queue. End of file or EIO: the terminal is gone.
void Keyboard::ReadAvailable() {
  while (Readable(fd_)) {
    // Read no more than is there: another process (a shell, after a stop)
    // may have taken the input since the poll, and a read must not block.
    int available = 0;
    if (ioctl(fd_, FIONREAD, &available) != 0) available = 0;
    char buffer[512];
    const std::size_t want =
        available > 0
            ? std::min(sizeof buffer, static_cast<std::size_t>(available))
            : 1;
    const ssize_t n = read(fd_, buffer, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw EndRequested{};
    RestoreTypedAhead(buffer, static_cast<std::size_t>(n));
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                  clock_.Now(), fresh_);
    Admit(fresh_);
    for (const Reply& reply : decoder_.TakeReplies()) TakeReply(reply);
  }
}

// Each key going down passes the watch, which may keep it from the queue.
void Keyboard::Admit(std::vector<Keystroke>& fresh) {
  for (const Keystroke& key : fresh) {
    if (stop_key_ && key == CharKey(26)) {
      // The whole job gets the signal, as from the terminal: a pipeline's
      // other members stop too, and the shell sees the job stopped. Ours
      // is served at the next wait, where the terminal is given back.
      kill(0, SIGTSTP);
      continue;
    }
    ++keys_down_;
    const bool passes = watch_ ? watch_->Watch(key) : key.key != Key::kModifier;
    if (passes) queue_.push_back(key);
  }
  fresh.clear();
}

// Device attributes are asked last and every terminal answers them: after
// them no answer is due.
void Keyboard::TakeReply(const Reply& reply) {
  if (reply.kind == Reply::Kind::kDeviceAttributes && replies_due_) {
    replies_due_ = false;
    decoder_.ExpectCursorReport(false);
  }
  if (reply_handler_ != nullptr) reply_handler_->TakeReply(reply);
}

// Keys typed before raw mode went through the terminal's own line
// handling, which turned Enter into a line feed.
void Keyboard::RestoreTypedAhead(char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count && typed_ahead_ > 0; ++i, --typed_ahead_) {
    if (bytes[i] == '\n') bytes[i] = '\r';
  }
}

void Keyboard::NoteTypedAhead(bool enter_was_translated) {
  int available = 0;
  if (enter_was_translated && ioctl(fd_, FIONREAD, &available) == 0 &&
      available > 0) {
    typed_ahead_ = static_cast<std::size_t>(available);
  }
}

// Keys already queued are served without asking the terminal for more: a
// paste queues thousands, and each look costs a poll().
bool Keyboard::KeyWaiting() {
  if (head_ == queue_.size()) ReadAvailable();
  return head_ < queue_.size();
}

// A termination signal is looked at before every key: keys that keep
// coming never leave the wait time to see it.
Keystroke Keyboard::NextKey() {
  if (EndNoted()) throw EndRequested{};
  while (!KeyWaiting()) WaitForKey();
  const Keystroke key = queue_[head_++];
  if (head_ == queue_.size()) DiscardQueue();
  return key;
}

void Keyboard::WaitForKey() {
  const std::uint64_t seen = keys_down_;
  while (keys_down_ == seen) {
    ReadAvailable();
    if (keys_down_ != seen) return;
    if (decoder_.Pending()) {
      // A lone ESC, or the start of a sequence cut by the connection.
      if (!WaitReadable(fd_, decoder_.Deadline(), hooks_, clock_)) {
        decoder_.Expire(clock_.Now(), fresh_);
        Admit(fresh_);
      }
      continue;
    }
    WaitReadable(fd_, std::nullopt, hooks_, clock_);
  }
}

void Keyboard::DiscardKeys() {
  ReadAvailable();
  DiscardQueue();
}

void Keyboard::DiscardQueue() {
  queue_.clear();
  head_ = 0;
}

// A partial sequence counts as a key: it is one on its way, and a lone ESC
// would otherwise wait out the escape timeout first. Answers and key
// releases are no key going down.
bool Keyboard::WaitForNewInput(std::optional<Clock::TimePoint> deadline) {
  ReadAvailable();
  const std::uint64_t seen = keys_down_;
  for (;;) {
    if (!WaitReadable(fd_, deadline, hooks_, clock_)) return false;
    ReadAvailable();
    if (keys_down_ != seen || decoder_.Pending()) return true;
  }
}

void Keyboard::ExpectReplies(bool probe) {
  replies_due_ = true;
  if (probe) decoder_.ProbeCharset();
}

void Keyboard::SettleReplies(Clock::TimePoint deadline) {
  ReadAvailable();
  if (!replies_due_) return;
  while (replies_due_ && WaitReadable(fd_, deadline, hooks_, clock_)) {
    ReadAvailable();
  }
  // What came with the answers, or an answer cut short, goes too.
  tcflush(fd_, TCIFLUSH);
}

StandardInputKeys::StandardInputKeys(int fd, WaitHooks& hooks, Clock& clock)
    : fd_(fd), hooks_(hooks), clock_(clock) {}

unsigned char StandardInputKeys::ReadByte() {
  if (!Readable(fd_)) WaitReadable(fd_, std::nullopt, hooks_, clock_);
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = read(fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      WaitReadable(fd_, std::nullopt, hooks_, clock_);
      continue;
    }
    throw RunError(62);
  }
}

Keystroke StandardInputKeys::NextKey() {
  if (EndNoted()) throw EndRequested{};
  unsigned char byte = ReadByte();
  // The LF of a CR LF: the CR has ended the line already.
  if (after_cr_ && byte == '\n') byte = ReadByte();
  after_cr_ = byte == '\r';
  if (byte == '\n') byte = '\r';
  // Byte 0 stands for the PC's Alt+254 form of a zero byte.
  return CharKey(byte == 0 ? 254 : byte);
}

bool NoInputWatch::WaitForNewInput(std::optional<Clock::TimePoint> deadline) {
  return WaitReadable(-1, deadline, hooks_, clock_);
}

}  // namespace boral
