// The one wait: for the descriptors a caller names, the signal note and a
// deadline at once, returning what happened as a value; and the one loop
// that writes everything to a descriptor that may not take it at once. No
// descriptor is waited on anywhere else, so an ending always gets through.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "system/clock.h"
#include "system/signal_note.h"

namespace boral {

// A descriptor to wait for, and for what (POLLIN or POLLOUT). fd -1 is
// never ready.
struct Watch {
  int fd;
  short events;
};

struct Event {
  enum class Kind {
    kInput,     // the watched descriptor can be read
    kOutput,    // it can be written
    kHangUp,    // it has gone (hang-up or error, nothing to read)
    kSignals,   // `signals` were noted, in order
    kTimedOut,  // the deadline passed
  };
  Kind kind = Kind::kTimedOut;
  std::vector<int> signals;
};

// Waits until `watch` is ready, a signal is noted or `deadline` passes
// (none: no limit). With `serve_signals`, noted signals end the wait
// and are taken; without, they are set aside in the note for the wait that
// serves them, and the wait goes on. Time comes from `clock`; the wait
// itself ends on the real clock's nanosecond.
Event Wait(SignalNote& note, Watch watch,
           std::optional<Clock::TimePoint> deadline, Clock& clock,
           bool serve_signals);

enum class Ready {
  kReady,     // the descriptor is ready (or has failed: the call will say)
  kEnding,    // a signal that ends the run has arrived
  kTimedOut,  // the deadline passed
};

// Waits for one descriptor, for a caller that serves no signals: an ending
// signal ends the wait (unless `stop_at_ending` is false: an ending's own
// last words), others are set aside.
Ready AwaitReady(SignalNote& note, int fd, short events,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending = true);

enum class Written {
  kAll,
  kEnding,    // an ending was noted while the descriptor took nothing
  kTimedOut,  // the deadline passed while it took nothing
  kFailed,    // the write failed; errno tells why (0: it wrote nothing)
};

// The one write loop: writes all of `bytes` with `write_some` (a call that
// writes a part of them, returning its count or -1 with errno set), again
// after EINTR, a part at a time. When a non-blocking descriptor takes
// nothing (EAGAIN), `on_stall` says whether to go on (kAll) or how to stop.
// `bytes` keeps what is left.
template <typename WriteSome, typename OnStall>
Written WriteEverything(std::string_view& bytes, WriteSome write_some,
                        OnStall on_stall) {
  while (!bytes.empty()) {
    const auto n = write_some(bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Written stalled = on_stall();
      if (stalled == Written::kAll) continue;
      return stalled;
    }
    if (n == 0) errno = 0;  // took nothing, and said no more
    return Written::kFailed;
  }
  return Written::kAll;
}

// Writes all of `bytes` to `fd`, waiting through AwaitReady whenever a
// non-blocking `fd` takes nothing.
Written WriteAll(SignalNote& note, int fd, std::string_view& bytes,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending = true);

// As WriteAll, for a device that takes its bytes slowly: the time starts
// again at each stall, and only a stall longer than `stall_limit` gives
// kTimedOut, however long the whole write takes.
Written WriteAllSlowly(SignalNote& note, int fd, std::string_view& bytes,
                       Clock::TimePoint::duration stall_limit, Clock& clock);

}  // namespace boral
