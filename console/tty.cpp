// The terminal device: raw mode, size, stop and continue, the crash
// restore.
#include "console/tty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace boral {
namespace {

// What the crash handler gives back: the live terminal's state, kept where
// a signal handler may read it.
int crash_fd = -1;
char crash_bytes[128];
std::size_t crash_length = 0;
termios crash_settings{};
volatile sig_atomic_t crash_raw = 0;

// A background process group must not be stopped by its own restore.
class TtouBlocked {
 public:
  TtouBlocked() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old_);
  }
  ~TtouBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

Tty::Tty(int fd, std::optional<TerminalModes> modes, SignalNote& note,
         Clock& clock)
    : fd_(fd), outlet_(fd, note, clock), modes_(std::move(modes)) {
  if (!present()) return;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  NoteForCrash();
}

Tty::~Tty() {
  if (crash_fd == fd_) crash_fd = -1;
}

bool Tty::OwnsInput() const { return present() && tcgetpgrp(fd_) == getpgrp(); }

int Tty::GetAttributes(termios& settings) { return tcgetattr(fd_, &settings); }

// TCSANOW: keeps what was typed ahead of the program, and does not wait for
// output to drain, which a stalled terminal never does.
int Tty::SetAttributes(const termios& settings) {
  return tcsetattr(fd_, TCSANOW, &settings);
}

void Tty::EnterRawMode() {
  wanted_raw_ = true;
  // A job in the background would be stopped for touching the settings.
  if (!OwnsInput()) return;
  if (!raw_) {
    if (GetAttributes(saved_) != 0) return;
  }
  termios raw = saved_;
  cfmakeraw(&raw);
  // Nobody reads keys from this terminal: let Ctrl+C still interrupt.
  if (keep_signals_) raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int result;
  do {
    result = SetAttributes(raw);
  } while (result != 0 && errno == EINTR);
  if (result == 0) raw_ = true;
  NoteForCrash();
}

bool Tty::Restore(std::string_view bytes) {
  wanted_raw_ = false;
  if (!present()) return true;
  std::string release(bytes);
  if (modes_) release += modes_->PopKeyboardFlags();
  Write(release);
  NoteForCrash();
  if (!raw_) return true;
  int result;
  {
    TtouBlocked blocked;
    do {
      result = SetAttributes(saved_);
    } while (result != 0 && errno == EINTR);
  }
  // On a failure raw_ stays set: the crash handler and a second call may
  // still give the settings back.
  if (result == 0) raw_ = false;
  NoteForCrash();
  return result == 0;
}

void Tty::Suspend(std::string_view bytes) {
  const bool wanted = wanted_raw_;
  Restore(bytes);
  wanted_raw_ = wanted;
}

void Tty::Resume() {
  if (wanted_raw_) EnterRawMode();
}

std::optional<TerminalSize> Tty::Size() const {
  if (!present()) return std::nullopt;
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return TerminalSize{size.ws_row, size.ws_col};
}

void Tty::SetStartShape(int decscusr) {
  if (!modes_) return;
  modes_->SetStartShape(decscusr);
  NoteForCrash();
}

void Tty::PushKeyboardFlags() {
  if (!modes_) return;
  const std::string push = modes_->PushKeyboardFlags();
  NoteForCrash();
  Write(push);
}

void Tty::Write(std::string_view bytes) {
  if (present()) outlet_.Write(bytes);
}

void Tty::NoteForCrash() {
  crash_raw = 0;
  crash_fd = fd_;
  const std::string restore = modes_ ? modes_->RestoreBytes() : std::string();
  crash_length = std::min(restore.size(), sizeof crash_bytes);
  std::memcpy(crash_bytes, restore.data(), crash_length);
  if (raw_) {
    crash_settings = saved_;
    crash_raw = 1;
  }
}

void Tty::RestoreAfterCrash() {
  if (crash_fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(crash_fd, crash_bytes, crash_length);
  if (!crash_raw) return;
  while (tcsetattr(crash_fd, TCSANOW, &crash_settings) != 0 && errno == EINTR) {
  }
}

}  // namespace boral
