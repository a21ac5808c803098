// Reading the terminal's keys into the queue, and the bytes of a
// redirected standard input, without ever waiting.
#include "console/keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "errors/run_error.h"

namespace boral {
namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

Keyboard::Keyboard(int fd, bool utf8, Clock& clock)
    : fd_(fd), decoder_(utf8), clock_(clock) {}

// End of file or EIO: the terminal is gone.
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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) throw EndRequested{};
    RestoreTypedAhead(buffer, static_cast<std::size_t>(n));
    decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                  clock_.Now(), fresh_);
    Admit(fresh_);
    NoteReplies();
  }
}

void Keyboard::Expire() {
  decoder_.Expire(clock_.Now(), fresh_);
  Admit(fresh_);
  NoteReplies();
}

// Each key going down passes the watch, which may keep it from the queue.
void Keyboard::Admit(std::vector<Keystroke>& fresh) {
  for (const Keystroke& key : fresh) {
    if (stop_key_ && key == CharKey(26)) {
      stop_typed_ = true;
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
void Keyboard::NoteReplies() {
  for (const Reply& reply : decoder_.TakeReplies()) {
    if (reply.kind == Reply::Kind::kDeviceAttributes && replies_due_) {
      replies_due_ = false;
      decoder_.ExpectCursorReport(false);
    }
    replies_.push_back(reply);
  }
}

std::vector<Reply> Keyboard::TakeReplies() {
  return std::exchange(replies_, {});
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

Keystroke Keyboard::Take() {
  const Keystroke key = queue_[head_++];
  if (head_ == queue_.size()) DiscardQueue();
  return key;
}

void Keyboard::Discard() {
  ReadAvailable();
  DiscardQueue();
}

void Keyboard::DiscardQueue() {
  queue_.clear();
  head_ = 0;
}

void Keyboard::ExpectReplies(bool probe) {
  replies_due_ = true;
  if (probe) decoder_.ProbeCharset();
}

std::optional<unsigned char> StandardInputKeys::TryReadByte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = read(fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return std::nullopt;
    throw RunError(ErrorNumber::kInputPastEndOfFile);
  }
}

std::optional<Keystroke> StandardInputKeys::TryNext() {
  for (;;) {
    const std::optional<unsigned char> read = TryReadByte();
    if (!read) return std::nullopt;
    unsigned char byte = *read;
    // The LF of a CR LF: the CR has ended the line already.
    if (std::exchange(after_cr_, byte == '\r') && byte == '\n') continue;
    if (byte == '\n') byte = '\r';
    // Byte 0 stands for the PC's Alt+254 form of a zero byte.
    return CharKey(byte == 0 ? 254 : byte);
  }
}

}  // namespace boral
