#include "console/tty.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace boral {

bool Tty::OwnsInput() const { return present() && tcgetpgrp(fd_) == getpgrp(); }

void Tty::EnterRawMode() {
  wanted_raw_ = true;
  // A job in the background would be stopped for touching the settings.
  if (!OwnsInput()) return;
  if (!raw_) {
    if (tcgetattr(fd_, &saved_) != 0) return;
  }
  termios raw = saved_;
  cfmakeraw(&raw);
  // Nobody reads keys from this terminal: let Ctrl+C still interrupt.
  if (keep_signals_) raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps what was typed ahead of the program.
  if (tcsetattr(fd_, TCSANOW, &raw) == 0) raw_ = true;
}

void Tty::Restore(std::string_view bytes) {
  wanted_raw_ = false;
  if (!present()) return;
  Write(bytes);
  if (raw_) {
    // A background process group must not be stopped by its own restore.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetattr(fd_, TCSADRAIN, &saved_);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    raw_ = false;
  }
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

void Tty::Write(std::string_view bytes) {
  while (present() && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace boral
