// The console's wait: every place where the console blocks (a key, a
// pause, a terminal's answer) waits here, on its input and on the signal
// note together, and hands each noted signal to its hooks, which also
// bring the screen up to date before it blocks.
#pragma once

#include <optional>

#include "system/clock.h"
#include "system/signal_note.h"

namespace boral {

// What every wait does around itself.
class WaitHooks {
 public:
  virtual ~WaitHooks() = default;
  // Brings the screen up to date before the program blocks.
  virtual void BeforeWait() = 0;
  // Services one noted signal; may throw EndRequested.
  virtual void OnSignal(int signal_number) = 0;
};

// Waits until `fd` is readable (fd -1: never) or `deadline` passes,
// servicing signals meanwhile. True when `fd` is readable.
bool WaitReadable(int fd, std::optional<Clock::TimePoint> deadline,
                  WaitHooks& hooks, Clock& clock);

// Whether `fd` can be read without blocking.
bool Readable(int fd);

}  // namespace boral
