#include "console/wait.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "system/ready.h"

namespace boral {
namespace {

// The time left until `deadline` by the injected clock, never below zero.
std::chrono::nanoseconds TimeLeft(Clock::TimePoint deadline, Clock& clock) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
      deadline - clock.Now());
  return left.count() < 0 ? std::chrono::nanoseconds(0) : left;
}

}  // namespace

bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool WaitReadable(int fd, std::optional<Clock::TimePoint> deadline,
                  WaitHooks& hooks, Clock& clock) {
  hooks.BeforeWait();
  for (;;) {
    pollfd fds[2] = {{SignalNoteFd(), POLLIN, 0}, {fd, POLLIN, 0}};
    // Notes set aside by another wait do not wake the poll.
    const bool pending = NotesSetAside();
    std::optional<std::chrono::nanoseconds> left;
    if (pending) {
      left = std::chrono::nanoseconds(0);
    } else if (deadline) {
      left = TimeLeft(*deadline, clock);
    }
    const int ready = PollFor(fds, 2, left);
    if (ready < 0 && errno != EINTR) return false;
    // The pipe is read only when it holds a note: no failed read per key.
    const bool noted = pending || ready < 0 || (fds[0].revents & POLLIN);
    bool serviced = false;
    for (int signal_number : noted ? TakeSignalNotes() : std::vector<int>{}) {
      hooks.OnSignal(signal_number);
      serviced = true;
    }
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      return true;
    }
    if (serviced) hooks.BeforeWait();
    if (deadline && clock.Now() >= *deadline) return false;
  }
}

}  // namespace boral
