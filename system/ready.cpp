#include "system/ready.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "system/signal_note.h"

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

// One timer file for every timed wait, made at the first.
int DeadlineTimer() {
  static const int timer =
      timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  return timer;
}

constexpr int kMaxPolled = 4;

}  // namespace

int PollFor(pollfd* fds, int count,
            std::optional<std::chrono::nanoseconds> left) {
  if (!left) return poll(fds, static_cast<nfds_t>(count), -1);
  if (left->count() == 0) return poll(fds, static_cast<nfds_t>(count), 0);
  const timespec timeout = AsTimespec(*left);
  // Arming afresh also clears an expiry left over from an earlier wait.
  const itimerspec once{{0, 0}, timeout};
  const int timer = DeadlineTimer();
  if (count >= kMaxPolled || timer < 0 ||
      timerfd_settime(timer, 0, &once, nullptr) != 0) {
    return ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
  }
  pollfd with_timer[kMaxPolled];
  for (int i = 0; i < count; ++i) with_timer[i] = fds[i];
  with_timer[count] = {timer, POLLIN, 0};
  const int ready = poll(with_timer, static_cast<nfds_t>(count + 1), -1);
  for (int i = 0; i < count; ++i) fds[i] = with_timer[i];
  return ready;
}

Ready AwaitReady(int fd, short events,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending) {
  for (;;) {
    if (stop_at_ending && EndNoted()) return Ready::kEnding;
    std::optional<std::chrono::nanoseconds> left;
    if (deadline) {
      left = TimeLeft(*deadline, clock);
      if (left->count() == 0) return Ready::kTimedOut;
    }
    pollfd fds[2] = {{SignalNoteFd(), POLLIN, 0}, {fd, events, 0}};
    const int ready = PollFor(fds, 2, left);
    // A poll that fails for good cannot wait: treat it as the time up.
    if (ready < 0 && errno != EINTR) return Ready::kTimedOut;
    if (ready > 0 && fds[1].revents != 0) return Ready::kReady;
    if (ready > 0 && (fds[0].revents & POLLIN)) SetNotesAside();
  }
}

Written WriteAll(int fd, std::string_view& bytes,
                 std::optional<Clock::TimePoint> deadline, Clock& clock,
                 bool stop_at_ending) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      switch (AwaitReady(fd, POLLOUT, deadline, clock, stop_at_ending)) {
        case Ready::kReady:
          continue;
        case Ready::kEnding:
          return Written::kEnding;
        case Ready::kTimedOut:
          return Written::kTimedOut;
      }
    }
    if (n == 0) errno = 0;  // took nothing, and said no more
    return Written::kFailed;
  }
  return Written::kAll;
}

}  // namespace boral
