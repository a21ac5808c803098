// A descriptor the program writes to that may stop taking output: the
// terminal, a standard output that is a pipe or a terminal. It is written
// without blocking, and a stall waits through the one wait, so that an
// ending always gets through; once an ending is noted, output that does
// not go out within a short while is given up for the rest of the run.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "system/clock.h"
#include "system/signal_note.h"

namespace boral {

class Outlet {
 public:
  // How long a stalled reader holds up an ending.
  static constexpr std::chrono::milliseconds kLastWords{300};

  // `fd` must not block (or never stall: a regular file); -1 writes nothing.
  Outlet(int fd, SignalNote& note, Clock& clock)
      : fd_(fd), note_(note), clock_(clock) {}

  // Writes without looking at the result: the reader may be gone.
  void Write(std::string_view bytes);

 private:
  int fd_;
  SignalNote& note_;
  Clock& clock_;
  bool abandoned_ = false;
  std::optional<Clock::TimePoint> last_words_until_;
};

// Standard input or output (`fd`) as the program's own non-blocking
// descriptor, so that a reader or writer at the other end cannot hold the
// program: a pipe, FIFO or terminal is opened again through /proc (the same
// file, checked by its device and inode) with O_NONBLOCK, which leaves the
// flags of the description the caller shares alone. Anything else (a file,
// whose offset the caller shares; a socket; or where the open fails) is
// `fd` itself. `access` is O_RDONLY or O_WRONLY.
int OpenOwnDescription(int fd, int access);
// Closes what OpenOwnDescription opened, if it opened anything.
void CloseOwnDescription(int own, int fd);

}  // namespace boral
