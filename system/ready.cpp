// The one wait, on poll() and a timer file, and the write loop built on it.
#include "system/ready.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace boral {
namespace {

timespec AsTimespec(std::chrono::nanoseconds left) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

// The time left until `deadline` by the injected clock, never below zero.
std::chrono::nanoseconds TimeLeft(Clock::TimePoint deadline, Clock& clock) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
      deadline - clock.Now());
  return left.count() < 0 ? std::chrono::nanoseconds(0) : left;
}

// A poll timeout gets a kernel slack of a thousandth of its length (2 ms
// on the closing pause) and poll() rounds up to whole milliseconds; a timer
// file fires on its nanosecond. Made for the wait, closed after it.
class DeadlineTimer {
 public:
  explicit DeadlineTimer(std::chrono::nanoseconds left)
      : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    const itimerspec once{{0, 0}, AsTimespec(left)};
    if (fd_ >= 0 && timerfd_settime(fd_, 0, &once, nullptr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~DeadlineTimer() {
    if (fd_ >= 0) close(fd_);
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Polls until something is ready or `left` passes (none: no limit).
int PollFor(pollfd* fds, std::size_t count,
            std::optional<std::chrono::nanoseconds> left) {
  if (!left) return poll(fds, count, -1);
  if (left->count() == 0) return poll(fds, count, 0);
  const DeadlineTimer timer(*left);
  if (timer.fd() < 0) {
    const timespec timeout = AsTimespec(*left);
    return ppoll(fds, count, &timeout, nullptr);
  }
  fds[count] = {timer.fd(), POLLIN, 0};
  return poll(fds, count + 1, -1);
}

Event ReadyEvent(short revents) {
  Event event;
  if (revents & POLLIN) {
    event.kind = Event::Kind::kInput;
  } else if (revents & POLLOUT) {
    event.kind = Event::Kind::kOutput;
  } else {
    event.kind = Event::Kind::kHangUp;
  }
  return event;
}

}  // namespace

Event Wait(SignalNote& note, Watch watch,
           std::optional<Clock::TimePoint> deadline, Clock& clock,
           bool serve_signals) {
  for (;;) {
    if (serve_signals && note.has_set_aside()) {
      Event event;
      event.kind = Event::Kind::kSignals;
      event.signals = note.Take();
      return event;
    }
    std::optional<std::chrono::nanoseconds> left;
    if (deadline) left = TimeLeft(*deadline, clock);
    // The note, the watch, and room for the deadline's timer.
    pollfd fds[3] = {{note.fd(), POLLIN, 0}, {watch.fd, watch.events, 0}};
    const int ready = PollFor(fds, 2, left);
    if (ready < 0 && errno != EINTR) return Event{};  // cannot wait: time up
    if (ready > 0 && fds[1].revents != 0) return ReadyEvent(fds[1].revents);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      if (serve_signals) {
        Event event;
        event.kind = Event::Kind::kSignals;
        event.signals = note.Take();
        if (!event.signals.empty()) return event;
      } else {
        note.SetAside();
        if (note.ending()) {
          Event event;
          event.kind = Event::Kind::kSignals;
          return event;
        }
      }
    }
    if (deadline && clock.Now() >= *deadline) return Event{};
  }
}

Ready AwaitReady(SignalNote& note, int fd, short events,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending) {
  for (;;) {
    if (stop_at_ending && note.ending()) return Ready::kEnding;
    const Event event =
        Wait(note, {fd, events}, deadline, clock, /*serve_signals=*/false);
    switch (event.kind) {
      case Event::Kind::kSignals:
        continue;  // an ending: looked at above
      case Event::Kind::kTimedOut:
        return Ready::kTimedOut;
      default:
        return Ready::kReady;
    }
  }
}

namespace {

ssize_t WriteSome(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}

// A stall of a write: wait for room until `deadline`.
Written AwaitRoom(SignalNote& note, int fd,
                  std::optional<Clock::TimePoint> deadline, Clock& clock,
                  bool stop_at_ending) {
  switch (AwaitReady(note, fd, POLLOUT, deadline, clock, stop_at_ending)) {
    case Ready::kEnding:
      return Written::kEnding;
    case Ready::kTimedOut:
      return Written::kTimedOut;
    default:
      return Written::kAll;
  }
}

}  // namespace

Written WriteAll(SignalNote& note, int fd, std::string_view& bytes,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending) {
  return WriteEverything(
      bytes,
      [fd](const char* data, std::size_t size) {
        return WriteSome(fd, data, size);
      },
      [&] { return AwaitRoom(note, fd, deadline, clock, stop_at_ending); });
}

Written WriteAllSlowly(SignalNote& note, int fd, std::string_view& bytes,
                       Clock::TimePoint::duration stall_limit, Clock& clock) {
  return WriteEverything(
      bytes,
      [fd](const char* data, std::size_t size) {
        return WriteSome(fd, data, size);
      },
      [&] {
        return AwaitRoom(note, fd, clock.Now() + stall_limit, clock,
                         /*stop_at_ending=*/true);
      });
}

}  // namespace boral
