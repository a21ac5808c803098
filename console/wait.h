// The wait: every place the program blocks (a key, a pause, a terminal's
// answer) polls here, on its input and on the signal notes together.
// Signals only leave a note: their handlers write the signal's number into
// a pipe that the wait watches beside the input, and the wait hands each to
// its hooks, which also bring the screen up to date before it blocks.
#pragma once

#include <optional>
#include <vector>

#include "console/clock.h"

namespace boral {

// Installs the handlers (hang-up, termination, interrupt and quit sent by
// another process, window size, stop and continue). Idempotent. False when
// the pipe cannot be made: the program would then miss its signals.
bool InstallSignalNotes();
// The pipe's read end, or -1 before InstallSignalNotes.
int SignalNoteFd();
// The signals noted since the last call, in order.
std::vector<int> TakeSignalNotes();
// Whether a signal that ends the run (hang-up, termination, interrupt,
// quit) has been noted, now or earlier. The note stays for the wait; other
// notes waiting in the pipe are dropped.
bool EndNoted();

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
