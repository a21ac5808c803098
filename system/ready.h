// Waiting for one descriptor to be ready, for the signal note and for a
// deadline at once; and the one loop that writes everything to a
// descriptor that may not take it at once. No descriptor is waited on
// anywhere else, so an ending always gets through.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "system/clock.h"

namespace boral {

enum class Ready {
  kReady,     // the descriptor is ready (or has failed: the call will say)
  kEnding,    // a signal that ends the run has arrived
  kTimedOut,  // the deadline passed
};

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT; fd -1: never),
// an ending is noted (unless `stop_at_ending` is false: the ending's own
// last words), or `deadline` passes (none: no limit). Other signal notes
// are set aside for the wait that serves them.
Ready AwaitReady(int fd, short events,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending = true);

enum class Written {
  kAll,
  kEnding,    // an ending was noted while the descriptor took nothing
  kTimedOut,  // the deadline passed while it took nothing
  kFailed,    // the write failed; errno tells why (0: it wrote nothing)
};

// Writes all of `bytes`, a part at a time, waiting through AwaitReady
// whenever a non-blocking `fd` takes nothing. `bytes` keeps what is left.
Written WriteAll(int fd, std::string_view& bytes,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending = true);

// Polls `fds` until one is ready or `left` passes (none: no limit); poll's
// result. A timed wait watches a timer file, which fires on its nanosecond
// where poll() rounds up to whole milliseconds.
int PollFor(pollfd* fds, int count, std::optional<std::chrono::nanoseconds> left);

}  // namespace boral
